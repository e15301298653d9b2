// Validates HAR files against the HAR 1.2 schema with an independent validator.
// Usage: node validate_har.js FILE...; exits 1 and prints the errors when one is invalid.
'use strict';
const fs = require('fs');
const validate = require('har-validator');

async function main(files) {
  let failed = false;
  for (const file of files) {
    const document = JSON.parse(fs.readFileSync(file, 'utf8'));
    try {
      await validate.har(document);
      console.log(`valid: ${file}`);
    } catch (error) {
      failed = true;
      console.log(`invalid: ${file}: ${JSON.stringify(error.errors || error.message)}`);
    }
  }
  process.exit(failed ? 1 : 0);
}

main(process.argv.slice(2));

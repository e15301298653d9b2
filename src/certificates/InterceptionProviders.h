#pragma once

#include <filesystem>
#include <memory>

#include "certificates/CertificateManager.h"

#include "proxy/OwnPages.h"
#include "proxy/ProxyContext.h"

namespace morvalen {

// Leaf contexts for intercepted tunnels from `authority`, which the provider keeps alive.
TlsContextProvider authorityTlsProvider(std::shared_ptr<CertificateManager> authority);

// The root certificate in `dataFolder`, read anew on each request so a root made later is
// served too; nothing while there is none. Never creates one.
RootCertificateProvider rootCertificateFileProvider(std::filesystem::path dataFolder);

}  // namespace morvalen

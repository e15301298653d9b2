#pragma once

#include <filesystem>

#include "proxy/OwnPages.h"
#include "proxy/ProxyContext.h"

namespace morvalen {

// Leaf contexts for intercepted tunnels from the shared certificate authority, which is created
// (loading or generating the root) at the first CONNECT.
TlsContextProvider sharedAuthorityTlsProvider();

// The root certificate in `dataFolder`, read anew on each request so a root made later is
// served too; nothing while there is none. Never creates one.
RootCertificateProvider rootCertificateFileProvider(std::filesystem::path dataFolder);

}  // namespace morvalen

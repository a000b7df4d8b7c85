#pragma once

namespace nirt {

// Makes the GOST algorithms (GOST R 34.10-2012 keys, Streebog digests, the GOST ciphers)
// available to every OpenSSL call of the process. The engine is loaded on the first call
// and stays for the life of the process; raises nirt::Error when it cannot be loaded.
void loadGostEngine();

} // namespace nirt

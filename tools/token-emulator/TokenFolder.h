#pragma once
// What a token folder holds: one sub-folder per slot (see README.md).
#include "Ossl.h"

#include <p11-kit/pkcs11.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tokenemu {

struct Object {
    CK_OBJECT_HANDLE handle = 0;
    CK_OBJECT_CLASS cls = 0;
    bool isPrivate = false;
    std::map<CK_ATTRIBUTE_TYPE, std::vector<unsigned char>> attributes;
    X509Ptr cert; // certificates
    PkeyPtr key;  // private keys
};

struct Slot {
    CK_SLOT_ID id = 0;
    std::filesystem::path folder;
    std::string label;
    std::string serial;
    std::string pin;
    std::string soPin = "87654321"; // the administrator PIN, which unlocks the user PIN
    bool present = true;
    unsigned generation = 0; // changes whenever the token is pulled out or put back
    int loginMs = 0;         // how long a login takes, as on a real token
    int signMs = 0;          // how long a signature takes
    int retries = 10;
    int maxRetries = 10;
    bool serialInText = true; // false: the certificate text leaves out the serial number
    std::vector<CK_MECHANISM_TYPE> mechanisms;
    std::vector<Object> objects;
    bool loggedIn = false;
    bool soLoggedIn = false;

    bool pulledOut = false;  // the slot's folder was moved away while the module was loaded

    bool locked() const { return retries <= 0; }
    bool inserted() const { return present && !pulledOut; }
};

// Reads every slot of the folder, in the order of the sub-folder names. Handles are
// numbered from nextHandle on. Files that are not readable certificates or keys are skipped.
std::vector<Slot> readTokenFolder(const std::filesystem::path& folder, CK_OBJECT_HANDLE& nextHandle);

// Writes the slot's remaining PIN tries back, as a real token keeps them.
void saveRetries(const Slot& slot);
// Writes one name=value line of the slot's token.conf, replacing the one there.
void saveSetting(const Slot& slot, const std::string& name, const std::string& value);

// Reads one slot's sub-folder again, handles numbered from nextHandle on.
Slot readSlot(const std::filesystem::path& folder, CK_SLOT_ID id, CK_OBJECT_HANDLE& nextHandle);

} // namespace tokenemu

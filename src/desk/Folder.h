#pragma once
#include <QString>
#include <array>

namespace nirt::desk {

// The folders of the document list, in the order of the folder box.
enum class Folder {
    ToSign,             // "На подпись"
    Signed,             // "Подписанные (для отправки в НИРТ)"
    Countersign,        // "На визировании у меня"
    SentForCountersign, // "Отправлены на визирование"
    Sent,               // "Отправленные в НИРТ"
    Registered,         // "Успешно зарегистрированные в НИРТ"
    SentWithError,      // "Отправленные в НИРТ с ошибкой"
};

inline constexpr std::array kFolders{Folder::ToSign,     Folder::Signed,     Folder::Countersign,
                                     Folder::SentForCountersign, Folder::Sent, Folder::Registered,
                                     Folder::SentWithError};

// The folder's place in the folder box.
constexpr int folderIndex(Folder f) { return static_cast<int>(f); }

QString folderName(Folder folder);

} // namespace nirt::desk

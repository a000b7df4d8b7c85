#include "pipeline/ConnectionLoss.h"
#include "platform/Ui.h"
#include "store/Database.h"
#include "store/DbError.h"

#include <cstdio>
#include <cstdlib>

namespace {

std::function<void(int)>& exitSlot()
{
    static std::function<void(int)> exit;
    return exit;
}

bool& lossTold()
{
    static bool told = false;
    return told;
}

void exitProcess(int code)
{
    if (exitSlot()) {
        exitSlot()(code);
        return;
    }
    // A dead connection must not be touched again: no destructors, no detach.
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace

namespace nirt {

bool isConnectionLost(const store::DbError& e, store::Database& db)
{
    return e.meansConnectionLost() || !db.alive();
}

void tellConnectionLostAndExit(const QString& serverMessage)
{
    lossTold() = true;
    ui().message(QStringLiteral("Ошибка"),
                 QStringLiteral("Отсутствует соединение с сервером! Все несохраненные данные будут "
                                "потеряны.\r\n\r\nИсходное сообщение об ошибке: ")
                     + serverMessage,
                 MsgIcon::Error);
    exitProcess(0);
    lossTold() = false; // reached only where a test stands in for the end of the process
}

bool connectionLossBeingTold() { return lossTold(); }

void setProcessExit(std::function<void(int)> exit) { exitSlot() = std::move(exit); }

} // namespace nirt

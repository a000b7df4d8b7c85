/*
 * The first TDM built becomes the global DM until it is destroyed.
 */
#include "app/DM.h"

TDM* DM = nullptr;

TDM::TDM() : Transaction(Database), qWork(Transaction), qExec(Transaction), IBSQL1(Transaction), qRep(Transaction)
{
    if (!DM)
        DM = this;
}

TDM::~TDM()
{
    if (DM == this)
        DM = nullptr;
}

#pragma once
#include "pipeline/RequestChecks.h"

// The registry's checks of one document's request ("Проверить"). A released request is checked
// as stored; one not released yet as the release would complete it (without the organisation's
// signature, which the release adds). Reads through the data module and changes nothing.
QList<RequestCheck> CheckDocumentRequest(const QString& id);

// Shows the checks with their results in one box.
void ShowRequestChecks(const QString& id);

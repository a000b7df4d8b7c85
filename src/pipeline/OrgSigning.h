#pragma once
#include "pipeline/SigningRun.h"

class SigningStatements;

// Release of documents with the organisation's signature.

// Completes the request, signs the document text with the user's certificate as the
// organisation's signature, writes it into orgSignature and stamps TS_MO_SIGN in one commit.
// Empty when released, otherwise the reason, after a rollback. Raises only when the connection
// to the server is lost (after the rollback), so that the program ends rather than go on.
QString SendToNIRT(const QString& id);
QString SendToNIRT(const QString& id, SigningStatements& st);

// "Отправить все": releases every listed document with one signer for the run (its prompts
// before the first progress), stopping at the first that fails with its text; the list is then
// left on that document.
void btnSendClick(DocumentListView& list, RunProgress& progress);

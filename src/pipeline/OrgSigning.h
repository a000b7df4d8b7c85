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

// One document of an automatic run, selected as not released yet: as SendToNIRT, but a document
// that another user released since is left as it is and answered by ReleasedElsewhereText().
QString SendToNIRTInRun(const QString& id);
QString ReleasedElsewhereText();

// "Отправить все": releases every listed document with one signer for the run, opened at the
// first document it will sign (its prompts before the first progress). Documents the registry's
// checks would refuse are passed over and named at the end ("Не отправлено: N"), those another
// user released meanwhile counted apart; any other failure stops the run with its text and the
// list is left on that document.
void ReleaseAllListed(DocumentListView& list, RunProgress& progress);

#pragma once
#include "pipeline/SigningRun.h"

class SigningStatements;

// Signing of documents by the logged-in employee with his or her own certificate.

// Signs the document for pSIGNER_ID; with the last personal signature the request is
// completed and TS_PERS_SIGN set, all in one commit. Raises on failure with nothing stored:
// also when the user is not a waiting signer, or the document changed while it was signed.
// False when the signer gave no signature (a cancelled PIN prompt): nothing stored, no message.
bool SignRecord(const QString& emdId);
bool SignRecord(const QString& emdId, SigningStatements& st);

// "Подписать": the current document, after checking that the user must and has not signed it yet.
// The list is read again; after a cancelled prompt it stays on the same document.
void SignCurrentDocument(DocumentListView& list);
// "Подписать" in the viewer: the document it shows, only when its text is still exactly the
// bytes the viewer showed; otherwise nothing is signed and the employee is told.
void SignShownDocument(DocumentListView& list, const QString& id, const QByteArray& shownText);
// "Подписать все": every listed document still waiting for the user, up to the first error,
// silent end or cancel, with one signer for the run, opened at the first document to sign (its
// prompts before the first progress; none when there is nothing to sign);
// the list then returns to the document that was current, or after an error stays on the
// document that failed.
void SignAllListed(DocumentListView& list, RunProgress& progress);

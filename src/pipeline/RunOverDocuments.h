#pragma once
#include "pipeline/SigningRun.h"

class LazyRunSigner;

// Goes through ids in order with one signer for the run. Once the signer is open the progress is
// asked before each document (so that the signer's prompt comes first), and a stop there ends the
// run. step(i) does the document and answers whether to go on. An error leaves the list on the
// document that failed, so that the user sees which one it was (not when the signer could not be
// opened: it touched none), and goes on to the caller. Returns the position the run ended at:
// ids.size() when every document was gone through.
qsizetype RunOverDocuments(DocumentListView& list, const QStringList& ids, RunProgress& progress,
                           const LazyRunSigner& signer, const std::function<bool(qsizetype i)>& step);

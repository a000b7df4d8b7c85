/*
 * Runs step over each id in order and returns the position where it stopped; on an error it moves
 * the list to the failing document, unless the signer could not be opened, and rethrows.
 */
#include "pipeline/RunOverDocuments.h"

#include "pipeline/DocumentSigning.h"
#include "platform/WaitCursor.h"

qsizetype RunOverDocuments(DocumentListView& list, const QStringList& ids, RunProgress& progress,
                           const LazyRunSigner& signer, const std::function<bool(qsizetype i)>& step)
{
    const nirt::WaitCursor wait;
    const int total = static_cast<int>(ids.size());
    qsizetype i = 0;
    try {
        for (; i < ids.size(); ++i) {
            if (signer.isOpen() && !progress.proceed(static_cast<int>(i), total))
                break;
            if (!step(i))
                break;
        }
    } catch (...) {
        if (!signer.openFailed()) {
            try {
                // i still holds the position of the document whose step threw, since the loop
                // never advanced past it.
                list.reopenAt(ids[i]);
            } catch (...) {
                // the run's own error is what the user must see
            }
        }
        throw;
    }
    return i;
}

#include "pipeline/SigningRun.h"

#include <exception>

RunTally::RunTally(DocumentListView& list, QString caption, std::function<QString()> more)
    : list_(list), caption_(std::move(caption)), more_(std::move(more)), exceptionsAtStart_(std::uncaught_exceptions())
{
}

RunTally::~RunTally()
{
    if (done_ == 0 && std::uncaught_exceptions() > exceptionsAtStart_)
        return;
    try {
        list_.confirm(caption_ + QString::number(done_) + (more_ ? more_() : QString()));
    } catch (...) {
        // the run's own result or error counts, not the words about it
    }
}

#include "store/Database.h"
#include "store/Cp1251.h"
#include "store/DbError.h"

#include <ibase.h>

namespace nirt::store {

Database::~Database() { close(); }

void Database::open()
{
    if (connected())
        return;
    Status st;
    FbOwned<Firebird::IXpbBuilder> dpb(
        master()->getUtilInterface()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0));
    st.check();
    dpb->insertString(&st, isc_dpb_user_name, toCp1251(user_).constData());
    dpb->insertString(&st, isc_dpb_password, toCp1251(password_).constData());
    dpb->insertString(&st, isc_dpb_lc_ctype, "WIN1251");
    st.check();
    // A local path is opened by whichever provider serves it (the embedded engine included).
    FbRef<Firebird::IProvider> provider(master()->getDispatcher());
    const QByteArray path = name_.toUtf8();
    Firebird::IAttachment* att =
        provider->attachDatabase(&st, path.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
    st.check();
    attachment_.reset(att);
    ++generation_;
}

void Database::close() noexcept
{
    if (!attachment_)
        return;
    Status st;
    attachment_->detach(&st);
    if (st.get()->getState() & Firebird::IStatus::STATE_ERRORS)
        return; // the unique_ptr releases the handle of a dead connection
    attachment_.release(); // detach already freed it
}

} // namespace nirt::store

/*
 * Manages the server's user accounts through the Firebird service manager. Each call attaches anew
 * with the configured account in the RDB$ADMIN role, sends one start request and reads the
 * service's reply, then detaches. run serves add, modify and delete: it sends a password only when
 * one is given and an admin flag only when it is not negative. exists asks the service to display
 * the user and scans the raw reply for a matching name.
 */
#include "store/Accounts.h"

#include "store/Cp1251.h"
#include "store/Database.h"
#include "store/DbError.h"
#include "store/Fb.h"

#include <ibase.h>

namespace nirt::store {

namespace {

FbRef<Firebird::IService> attachServices(const QString& server, const QString& user, const QString& password)
{
    Status st;
    FbOwned<Firebird::IXpbBuilder> spb(
        master()->getUtilInterface()->getXpbBuilder(&st, Firebird::IXpbBuilder::SPB_ATTACH, nullptr, 0));
    st.check();
    spb->insertString(&st, isc_spb_user_name, toCp1251(user).constData());
    spb->insertString(&st, isc_spb_password, toCp1251(password).constData());
    spb->insertString(&st, isc_spb_sql_role_name, "RDB$ADMIN");
    st.check();
    // Server "srv" gives "srv:service_mgr"; an empty server gives "service_mgr" on this machine.
    const QByteArray name = (server.isEmpty() ? QString() : server + QLatin1Char(':')).toUtf8() + "service_mgr";
    FbRef<Firebird::IProvider> provider(master()->getDispatcher());
    FbRef<Firebird::IService> svc(
        provider->attachServiceManager(&st, name.constData(), spb->getBufferLength(&st), spb->getBuffer(&st)));
    st.check();
    return svc;
}

// Reads the service's output to its end: a failed action reports itself here.
QByteArray drain(Firebird::IService* svc)
{
    QByteArray out;
    const unsigned char items[] = {isc_info_svc_line};
    for (;;) {
        Status st;
        unsigned char buf[4096];
        svc->query(&st, 0, nullptr, sizeof items, items, sizeof buf, buf);
        st.check();
        if (buf[0] != isc_info_svc_line)
            return out;
        // The length is two bytes, low byte first: buf[1]=0x10 and buf[2]=0x01 give 272 bytes of
        // text after the three-byte header.
        const int len = buf[1] | (buf[2] << 8);
        // An empty line means the service has no more output.
        if (len == 0)
            return out;
        out.append(reinterpret_cast<const char*>(buf + 3), len);
    }
}

} // namespace

Accounts::Accounts(const QString& server, const QString& user, const QString& password)
    : server_(server), user_(user), password_(password)
{
}

Accounts Accounts::like(const Database& db) { return Accounts(serverOf(db.databaseName()), db.userName(), password(db)); }

QString Accounts::serverOf(const QString& databaseName)
{
    const int colon = databaseName.indexOf(QLatin1Char(':'));
    // "C:\..." is a drive, "/..." a local path.
    if (colon <= 1 || databaseName.startsWith(QLatin1Char('/')))
        return {};
    // "srv/3051" names the port the same way for the service manager
    return databaseName.left(colon);
}

void Accounts::run(unsigned char action, const QString& name, const QString* password, int admin)
{
    FbRef<Firebird::IService> svc = attachServices(server_, user_, password_);
    Status st;
    FbOwned<Firebird::IXpbBuilder> spb(
        master()->getUtilInterface()->getXpbBuilder(&st, Firebird::IXpbBuilder::SPB_START, nullptr, 0));
    st.check();
    spb->insertTag(&st, action);
    spb->insertString(&st, isc_spb_sec_username, toCp1251(name).constData());
    if (password)
        spb->insertString(&st, isc_spb_sec_password, toCp1251(*password).constData());
    // -1 leaves the admin tag out, so the account's admin state stays as it is; 0 or 1 is sent.
    if (admin >= 0)
        spb->insertInt(&st, isc_spb_sec_admin, admin);
    st.check();
    svc->start(&st, spb->getBufferLength(&st), spb->getBuffer(&st));
    st.check();
    drain(svc.get());
    svc->detach(&st);
    // After a successful detach the object is already freed, so the reference lets go without
    // releasing it again. After a failed detach the reference still releases it.
    if (!(st.get()->getState() & Firebird::IStatus::STATE_ERRORS))
        svc.release(); // detach freed it
}

void Accounts::add(const QString& name, const QString& password, bool admin)
{
    run(isc_action_svc_add_user, name, &password, admin ? 1 : -1);
}

void Accounts::setPassword(const QString& name, const QString& password)
{
    run(isc_action_svc_modify_user, name, &password, -1);
}

void Accounts::setAdmin(const QString& name, bool admin) { run(isc_action_svc_modify_user, name, nullptr, admin ? 1 : 0); }

void Accounts::drop(const QString& name) { run(isc_action_svc_delete_user, name, nullptr, -1); }

bool Accounts::exists(const QString& name)
{
    FbRef<Firebird::IService> svc = attachServices(server_, user_, password_);
    Status st;
    FbOwned<Firebird::IXpbBuilder> spb(
        master()->getUtilInterface()->getXpbBuilder(&st, Firebird::IXpbBuilder::SPB_START, nullptr, 0));
    st.check();
    spb->insertTag(&st, isc_action_svc_display_user);
    spb->insertString(&st, isc_spb_sec_username, toCp1251(name).constData());
    st.check();
    svc->start(&st, spb->getBufferLength(&st), spb->getBuffer(&st));
    st.check();
    // The answer lists the users found: a name comes back only for an account that exists.
    QByteArray all;
    const unsigned char items[] = {isc_info_svc_get_users};
    for (;;) {
        unsigned char buf[8192];
        svc->query(&st, 0, nullptr, sizeof items, items, sizeof buf, buf);
        st.check();
        if (buf[0] != isc_info_svc_get_users)
            break;
        const int len = buf[1] | (buf[2] << 8);
        if (len == 0)
            break;
        all.append(reinterpret_cast<const char*>(buf + 3), len);
        // The byte after the item says whether the list was cut off; only then is the service
        // asked for the rest.
        if (buf[3 + len] != isc_info_truncated)
            break;
    }
    svc->detach(&st);
    if (!(st.get()->getState() & Firebird::IStatus::STATE_ERRORS))
        svc.release();
    // Items: tag, two length bytes, value.
    for (int i = 0; i + 3 <= all.size();) {
        const auto tag = static_cast<unsigned char>(all[i]);
        const int len = static_cast<unsigned char>(all[i + 1]) | (static_cast<unsigned char>(all[i + 2]) << 8);
        // Names match without regard to case, so "alice" finds "ALICE".
        if (tag == isc_spb_sec_username &&
            QString::fromUtf8(all.mid(i + 3, len)).compare(name, Qt::CaseInsensitive) == 0)
            return true;
        // numeric items carry four bytes without a length
        i += (tag == isc_spb_sec_userid || tag == isc_spb_sec_groupid || tag == isc_spb_sec_admin) ? 5 : 3 + len;
    }
    return false;
}

} // namespace nirt::store

/*
 * Creates simulated incoming documents in one database transaction. Each gets a fresh UUID, a
 * number derived from it, a patient and description drawn by a seeded generator, and one unsigned
 * entry per signer, and is written through insertDocument. A failure rolls everything back, so
 * either all count documents are stored or none.
 */
#include "Receiver.h"

#include "RegistryDocument.h"
#include "store/Transaction.h"

#include <QUuid>
#include <random>

namespace sim {

namespace {

struct Patient {
    const char* surname;
    const char* name;
    const char* patronymic;
    const char* gender;
};

const Patient kPatients[] = {
    {"Григорьев", "Павел", "Андреевич", "1"}, {"Зайцева", "Людмила", "Олеговна", "2"},
    {"Ковалёв", "Никита", "Сергеевич", "1"},  {"Фёдорова", "Дарья", "Игоревна", "2"},
    {"Тарасов", "Илья", "Викторович", "1"},   {"Яковлева", "Вера", "Николаевна", "2"},
};

const char* const kDescriptions[] = {"Протокол ЭКГ", "Выписной эпикриз", "Консультация терапевта",
                                     "Направление на госпитализацию", "Протокол УЗИ"};

} // namespace

QStringList receive(nirt::store::Database& db, const ReceiveOptions& o)
{
    std::mt19937 random(o.seed);
    // Uniform over 0 to n-1; n must be at least 1.
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    QStringList ids;
    nirt::store::Transaction tr(db);
    tr.start();
    try {
        for (int i = 0; i < o.count; ++i) {
            const Patient& p = kPatients[pick(std::size(kPatients))];
            docmaker::Document d;
            d.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            d.org = o.organisation;
            d.kind = o.kind;
            d.number = QStringLiteral("СИМ-%1").arg(d.id.left(8).toUpper());
            // An empty author falls back to the first signer; with no signers it stays empty.
            d.author = o.author.isEmpty() && !o.signers.isEmpty() ? o.signers.first() : o.author;
            d.surname = QString::fromUtf8(p.surname);
            d.name = QString::fromUtf8(p.name);
            d.patronymic = QString::fromUtf8(p.patronymic);
            d.gender = QString::fromLatin1(p.gender);
            // Years 1940 to 2019 and days 1 to 28, so every month gives a valid date.
            d.birth = QDate(1940 + pick(80), 1 + pick(12), 1 + pick(28));
            // The value runs from 10000000000 to 10999999999, always eleven digits, so the zero
            // padding never applies.
            d.snils = QStringLiteral("%1").arg(10000000000LL + pick(1000000000), 11, 10, QLatin1Char('0'));
            d.description = QString::fromUtf8(kDescriptions[pick(std::size(kDescriptions))]);
            d.received = QDateTime::currentDateTime();
            d.replaceRoot = o.replaceRoot;
            d.replaceVersion = o.replaceVersion;
            for (const QString& s : o.signers)
                d.signs.append({s, false});
            docmaker::insertDocument(tr, d);
            ids.append(d.id);
        }
        tr.commit();
    } catch (...) {
        tr.rollback();
        throw;
    }
    return ids;
}

} // namespace sim

/*
 * Gathers the lines the workstations write, one per action, and prints figures for each action
 * name. read parses tab-separated lines into byAction_, keyed by action name. actions and
 * contention count from that map, and print uses both after its table. The third column is matched
 * against the words seenName produces, so the two must agree letter for letter.
 */
#include "Report.h"

#include <QFile>
#include <algorithm>
#include <cstdio>

namespace load {

namespace {

// v is taken by value, so sorting leaves the caller's vector as it was. The index is the nearest
// rank, rounded. With 11 values and p 0.5 it is 5.5, truncated to 5. With p 0.95 it is 10.0, which
// is 10, the largest value.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

// Returns 0 for an outcome this action never had.
int seen(const ActionFigures& f, const char* what)
{
    const auto it = f.seen.find(QString::fromLatin1(what));
    return it == f.seen.end() ? 0 : it->second;
}

} // namespace

// Each call adds to what was read before, so one Report gathers every workstation's file. A file
// that cannot be opened adds nothing. Lines with fewer than four fields, such as the empty one
// after the last newline, are skipped.
void Report::read(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() < 4)
            continue;
        ActionFigures& a = byAction_[QString::fromUtf8(parts[0])];
        a.ms.push_back(parts[1].toDouble());
        const QString what = QString::fromUtf8(parts[2]);
        ++a.seen[what];
        // Other errors are grouped by their first 120 characters, so repeats are counted together.
        // Each lock conflict or "changed meanwhile" line is kept on its own, with its milliseconds
        // in front.
        if (what == QLatin1String("other error"))
            ++a.otherTexts[QString::fromUtf8(parts[3]).left(120)];
        else if (what != QLatin1String("success"))
            a.conflicts.push_back(QString::fromUtf8(parts[1] + " ms: " + parts[3]).left(200));
    }
}

int Report::actions() const
{
    int n = 0;
    for (const auto& [name, f] : byAction_)
        n += static_cast<int>(f.ms.size());
    return n;
}

int Report::contention() const
{
    int n = 0;
    for (const auto& [name, f] : byAction_)
        n += seen(f, "lock conflict") + seen(f, "changed meanwhile");
    return n;
}

void Report::print(double minutes) const
{
    std::printf("\n%-22s %7s %10s %10s %8s %8s %8s %8s\n", "action", "count", "median ms", "p95 ms", "success",
                "lock", "changed", "other");
    for (const auto& [name, f] : byAction_) {
        const QByteArray n = name.toUtf8();
        // Cyrillic takes two bytes a letter: pad by letters, not bytes.
        const int pad = std::max(0, 22 - static_cast<int>(name.size()));
        std::printf("%s%*s %7zu %10.1f %10.1f %8d %8d %8d %8d\n", n.constData(), pad, "", f.ms.size(),
                    percentile(f.ms, 0.5), percentile(f.ms, 0.95), seen(f, "success"), seen(f, "lock conflict"),
                    seen(f, "changed meanwhile"), seen(f, "other error"));
    }
    for (const auto& [name, f] : byAction_)
        for (const auto& [text, count] : f.otherTexts)
            std::printf("  other error of %s (%d): %s\n", name.toUtf8().constData(), count, text.toUtf8().constData());
    for (const auto& [name, f] : byAction_)
        for (const QString& c : f.conflicts)
            std::printf("  conflict in %s after %s\n", name.toUtf8().constData(), c.toUtf8().constData());
    const int all = actions();
    // Minutes are clamped above zero before dividing. With no actions, the rate per 1000 is
    // printed as 0.
    std::printf("actions: %d (%.1f per minute); lock conflicts and \"changed meanwhile\" boxes: %d = %.2f per 1000 actions\n",
                all, all / std::max(minutes, 1e-9), contention(), all ? 1000.0 * contention() / all : 0.0);
}

} // namespace load

#pragma once
#include <QMap>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

namespace load {

// The actions of all workstations, read from their files, per action.
struct ActionFigures {
    std::vector<double> ms;
    std::map<QString, int> seen;     // what the user saw -> how many
    std::map<QString, int> otherTexts; // texts of the other errors -> how many
    std::vector<QString> conflicts;    // each lock conflict and "changed meanwhile": its time and text
};

class Report {
public:
    void read(const QString& file);
    void print(double minutes) const;
    int actions() const;
    // Actions that ended in a lock conflict or the "changed meanwhile" box.
    int contention() const;

private:
    std::map<QString, ActionFigures> byAction_;
};

} // namespace load

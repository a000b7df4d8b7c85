#pragma once
#include <QString>

namespace nirt {

// A column of a grid over a query: the field it shows, its title and how wide it starts.
struct GridColumn {
    QString field;
    QString title;
    int width = 64; // initial width in pixels
    QString sample;  // a typical value that the column must show whole (dates), empty for none
};

} // namespace nirt

#pragma once

namespace load {

struct RunOptions {
    int workstations = 10;
    double minutes = 2;
    int chiefs = 0; // those who sign for the organisation; 0: one for every twenty workstations, at least one
    unsigned seed = 1;
};

// Builds the hospital's database, runs the workstations and the outside component against it
// for the time given, prints the figures and checks what must hold. 0 when every check holds.
int runLoad(const RunOptions& o);

} // namespace load

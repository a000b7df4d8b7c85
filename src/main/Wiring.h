#pragma once

class TfmMain;

// Each subsystem above the desk plugs its actions into the main window here, in a file of its
// own, so that the program and the tests wire the windows the same way.
namespace nirt::wiring {

void wireSigning(TfmMain& main);  // personal and organisation signing
void wireAnswer(TfmMain& main);   // the registry's last answer, automatic sending
void wireAdmin(TfmMain& main);    // user directory
void wireReports(TfmMain& main);  // statistics, list export, kind report

// All of the above.
void wireAll(TfmMain& main);

} // namespace nirt::wiring

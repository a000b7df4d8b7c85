#pragma once

class TfmMain;

// Once per login: the note on the employee's own certificate when it expires soon, has expired
// or is not yet valid (a box that does not wait for an answer), and the signers panel's rows
// tinted by the state of each signer's certificate, with the note as their tooltip.
void watchSignerCertificates(TfmMain& window);

#pragma once
#include "desk/QueryTableModel.h"

namespace nirt::desk {

// The document grid's columns in the order the users know them.
const std::vector<GridColumn>& documentColumns();
// The signers panel's columns.
const std::vector<GridColumn>& signerColumns();

} // namespace nirt::desk

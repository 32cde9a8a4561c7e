/*
 * Builds the snapshot's tree through to_tree, so both forms share one writer.
 */
#include "gui/records/trees.h"

#include "gui/records/conventions.h"
#include "gui/records/session_records.h"

namespace thandrosil {

json::Value snapshot_to_value(const StatusSnapshot& snapshot) { return to_tree(snapshot); }

}  // namespace thandrosil

// The JSON tree form of the live snapshot, which the broadcast's viewer
// snapshot is cut from.
//
// The tree is made from the snapshot's one text writer (`to_tree`,
// conventions.h), so it holds exactly the text's members with the same
// omitted keys and nulls; only the order differs: every object's members
// ascend by key bytes, so a tree printed later shows "crashes" before
// "draws" and "elo" before "games". Every other record's tree is `to_tree`
// of it.
//
// Pure functions: safe on any thread.
#pragma once

#include "core/base/json_text.h"
#include "gui/session/records.h"

namespace thandrosil {

// A number that is not finite is null.
json::Value snapshot_to_value(const StatusSnapshot& snapshot);

}  // namespace thandrosil

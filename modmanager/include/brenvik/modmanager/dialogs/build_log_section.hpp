#pragma once
// The build log section under the car pack dialog: the last build's lines as they arrive, in a
// collapsing section titled with their count. The lines are read under the log's lock; an entry
// with line breaks is one entry of the count and several display lines, found through the
// window's `BuildLogIndex`, which each frame extends by the entries pushed since the last one.

#include <string>
#include <vector>

#include "brenvik/modmanager/app.hpp"

namespace brenvik::modmanager {

namespace toolkit {
class Ui;
}  // namespace toolkit

// Brings the index up to the log's `lines` (which the caller holds locked): only the entries
// pushed since the last call are read, unless the log is another one or has fewer entries.
void update_build_log_index(BuildLogIndex& index, const gta5::BuildLog& log, const std::vector<std::string>& lines);

// The section, drawn only when the log has at least one line; the log's lock is held while it
// is drawn, so a push of the build waits for the end of this drawing.
void build_log_section(toolkit::Ui& ui, gta5::BuildLog& log, BuildLogIndex& index);

}  // namespace brenvik::modmanager

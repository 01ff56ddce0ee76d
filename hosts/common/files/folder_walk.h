// The pictures a folder holds, for a batch: its regular files and, when
// asked, those of its subfolders, as a shell's * and a walk of the tree
// would give them.
#ifndef HOSTS_COMMON_FILES_FOLDER_WALK_H
#define HOSTS_COMMON_FILES_FOLDER_WALK_H

#include <string>
#include <vector>

#include "hosts/common/files/system_files.h"

namespace sgihost {

// Adds to *found the regular files in `folder`, and with `recursive` those
// of its subfolders, each named by `folder` and the path below it. Hidden
// files and folders are passed over, as a shell's * does, and with them any
// temporary a run left behind; so are links to folders, which could lead
// round in a circle, and the folder `leaveOut` (the batch's output folder)
// with everything under it: the results of this run, and of the runs
// before, are no inputs of it. A subfolder that cannot be read for want of
// permission is passed over; any other folder that cannot be read ends the
// walk: false, *failedFolder naming it and errno set.
bool filesIn(const std::string& folder, bool recursive, const FileIdentity& leaveOut, std::vector<std::string>* found,
             std::string* failedFolder);

}  // namespace sgihost

#endif

/*
 * Lists one folder at a time and adds its files to the result before walking the subfolders it set
 * aside, so that a folder's own files come before those of the folders below it.
 */
#include "hosts/common/files/folder_walk.h"

#include <errno.h>

namespace sgihost {

namespace {

bool walk(const std::string& folder, bool recursive, bool top, const FileIdentity& leaveOut,
          std::vector<std::string>* found, std::string* failedFolder) {
    std::vector<FolderEntry> entries;
    // The name is set even when the folder is then passed over, so it counts only once the walk
    // has returned false.
    if (!listFolder(folder, &entries)) {
        *failedFolder = folder;
        return !top && errno == EACCES;
    }
    std::vector<std::string> folders;
    for (const FolderEntry& entry : entries) {
        if (entry.name[0] == '.') continue;
        const std::string name = folder + "/" + entry.name;
        if (entry.kind == PathKind::Regular) found->push_back(name);
        // The identity is looked up last, only for folders that would otherwise be walked.
        if (entry.kind == PathKind::Folder && !entry.link && recursive && !(factsOf(name).identity == leaveOut))
            folders.push_back(name);
    }
    for (const std::string& sub : folders)
        if (!walk(sub, true, false, leaveOut, found, failedFolder)) return false;
    return true;
}

}  // namespace

bool filesIn(const std::string& folder, bool recursive, const FileIdentity& leaveOut, std::vector<std::string>* found,
             std::string* failedFolder) {
    return walk(folder, recursive, true, leaveOut, found, failedFolder);
}

}  // namespace sgihost

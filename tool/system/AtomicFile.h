#pragma once

// Files written whole or not at all: the text goes to a temporary file beside
// the target, is flushed to the disk, and is renamed over the target in one
// step, so that a reader (PipeWire at its next start, a user's editor) sees
// the old file or the new one, never half of one.
//
// Every command that writes a file writes it here, so that each keeps what
// it was not asked to replace in the same way:
//   - only a regular file is ever written or replaced: a FIFO, a device, a
//     socket or a folder at the path is refused, whatever the policy;
//   - a symbolic link is written through: the file it points to gets the
//     text and the link stays a link (a link to nothing is refused, since
//     following it could create a file anywhere);
//   - a file replaced keeps its mode and its owner (not its other hard
//     links, which keep the old text, nor extended attributes);
//   - a file replaced under KeepBackup stays findable as PATH.~N~, N one
//     above the highest number there, so no backup is ever overwritten and
//     PATH.~1~ is the first original;
//   - the temporary file is named .NAME.xolr4-tmp-XXXXXX and locked while
//     it is written; leftovers of a write that was killed are removed by the
//     next write into the same folder, and nothing else is.
//
// API (stable): writeFileAtomically(path, content, policy, written, error),
//               removeStaleTemporariesBeside(path),
//               renameKeepingBackup(from, to, written, error)

#include <string>
#include <string_view>

namespace xolr4::tool {

// What to do when the path holds a file already.
enum class ExistingFile {
    Refuse,     // change nothing; the caller says how to replace it
    Replace,    // the command's own state: replaced without a copy
    KeepBackup, // replaced, the file before kept as PATH.~N~
};

struct WrittenFile {
    std::string path;             // where the text went: the link's target for a link
    std::string backup;           // the copy of the file before, "" when none was made
    bool refusedExisting = false; // Refuse met a file: nothing was written
    bool refusedKind = false;     // a device, FIFO, socket or folder: nothing was written
};

// True when the file at path (or the one path links to) holds content. False
// with a message naming path and the reason otherwise; then nothing at path
// has changed and no temporary file is left behind. A new file gets mode
// 0666 less the umask.
bool writeFileAtomically(const std::string& path, std::string_view content, ExistingFile existing,
                         WrittenFile& written, std::string& error);

// The leftovers of killed writes beside path (or beside the file it links
// to), as every write removes them: for a command that may end without
// writing.
void removeStaleTemporariesBeside(const std::string& path);

// Renames from to `to` in one step; a file already at `to` is kept as
// to.~N~ first, as above. False with a message, nothing moved, otherwise.
bool renameKeepingBackup(const std::string& from, const std::string& to, WrittenFile& written,
                         std::string& error);

} // namespace xolr4::tool

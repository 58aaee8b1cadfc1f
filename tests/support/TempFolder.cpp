/*
 * Makes a uniquely named folder for one test, lists its entries by name, and deletes the whole
 * tree when the object is destroyed.
 */
#include "support/TempFolder.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace quorvel::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "quorvel-test-XXXXXX").string();
    // mkdtemp replaces the six X characters inside `pattern` itself, so the path is only taken
    // from it afterwards.
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // Folders a test made unreadable or unwritable are opened again first.
    for (auto it = fs::recursive_directory_iterator(
             path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    // The error code overload keeps the destructor from throwing; a failed removal goes
    // unreported.
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempFolder::entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(path_, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // Directory iteration has no defined order, so sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace quorvel::testing

#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvane {

/// Makes `directory` (mode 0700) when missing and checks that it is a real directory of this
/// user that no one else may write to; why not, where it is not. What lives in it (a lock, a
/// record of changes to put back) can then be neither swapped nor planted by another user,
/// also where the directory sits in a shared place such as /tmp.
std::optional<std::string> privateDirectoryProblem(const std::filesystem::path& directory);

}  // namespace quorvane

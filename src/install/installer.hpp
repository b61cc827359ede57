#pragma once
// Running a downloaded installer, and the programs the install road runs.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace norv::install {

// Runs a program and waits for it; the installer hand-off and the unpacker go through it.
using ProgramRunner =
    std::function<Result<platform::ProcessResult>(const std::vector<std::string>& argv, const platform::RunOptions&)>;

// Runs the installer with "/S" and "/D=<app folder>" and waits for it.
Status run_installer(const std::filesystem::path& installer, const std::filesystem::path& app_folder,
                     const ProgramRunner& run = platform::run_process);

// "exit code: 2", "exit code: 0xc0000005", "signal: 9".
std::string exit_status_text(const platform::ProcessResult& result);

}  // namespace norv::install

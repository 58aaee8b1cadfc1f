#include "cli/Outputs_p.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <system_error>

#include "cli/Messages_p.h"
#include "cli/StopSignals.h"

namespace quorvel::cli {

namespace {

std::filesystem::path standardised(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

}  // namespace

bool samePath(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (standardised(a) == standardised(b)) return true;
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

std::string repeatedDestination(const std::vector<std::filesystem::path>& paths) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (isStandardOutput(paths[i])) continue;
        for (std::size_t j = 0; j < i; ++j) {
            if (samePath(paths[i], paths[j]))
                return "the output " + paths[i].string() + " is given twice";
        }
    }
    return {};
}

std::size_t Outputs::add(std::filesystem::path path, std::string sentence) {
    outputs_.push_back({std::move(path), std::move(sentence)});
    files_.emplace_back();
    return outputs_.size() - 1;
}

int Outputs::check() const {
    for (const Output& output : outputs_) {
        if (isStandardOutput(output.path)) continue;
        if (const int error = AtomicFile::check(output.path))
            return reportFailure(nullptr, Step::writing(output.path, output.sentence, error));
    }
    return 0;
}

AtomicFile& Outputs::file(std::size_t i) {
    if (!files_[i]) files_[i] = std::make_unique<AtomicFile>(outputs_[i].path, signals_.token());
    return *files_[i];
}

int Outputs::failed(std::size_t i, std::exception_ptr failure) {
    const int error = files_[i] ? files_[i]->error() : 0;
    for (auto& file : files_) file.reset();
    if (signals_.stopped()) return interrupted(signals_);
    return reportFailure(failure, Step::writing(outputs_[i].path, outputs_[i].sentence, error),
                         &signals_);
}

int Outputs::commit() {
    if (signals_.stopped()) return failed(0);
    std::vector<AtomicFile*> files;
    for (const auto& file : files_) {
        if (file) files.push_back(file.get());
    }
    if (AtomicFile::commitAll(files) == 0) return 0;
    // Finds the file that carries the error, so that the message names its path.
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (files_[i] && files_[i]->error() != 0) return failed(i);
    }
    return failed(0);
}

int Outputs::writeStandardOutput(std::size_t i,
                                 const std::function<bool(const Sink& sink)>& write) {
    std::fflush(stdout);  // nothing printed earlier may follow the output's bytes
    int error = 0;
    const Sink sink = [&](const std::uint8_t* data, std::size_t size) {
        if (signals_.stopped()) {
            error = ECANCELED;
            return false;
        }
        if (AtomicFile::writeAll(STDOUT_FILENO, data, size)) return true;
        error = errno;
        return false;
    };
    bool written = false;
    try {
        written = write(sink);
    } catch (const std::bad_alloc&) {
        // Said as standard output's reason, like a sink's: some bytes may be out already.
        if (error == 0) error = ENOMEM;
    } catch (...) {
        // The exporters' failures; the sink's reason, if any, is kept.
    }
    if (written && std::fflush(stdout) == 0) return 0;
    if (signals_.stopped()) {
        std::fprintf(stderr, "quorvel-cli: interrupted; standard output is incomplete\n");
        return signals_.exitCode();
    }
    return reportFailure(nullptr, Step::writing("standard output", outputs_[i].sentence, error),
                         &signals_);
}

}  // namespace quorvel::cli

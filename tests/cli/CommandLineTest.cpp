// The command lines of quorvel-cli as its library reads them, without a process: what each
// command takes from its words, and the one-line usage error for words it refuses.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/MakeCommand.h"
#include "cli/ProjectCommands.h"

using namespace quorvel;
using namespace quorvel::cli;

namespace {

using Words = std::vector<std::string>;

// What a command took, as one line: only the fields a row is about differ from the defaults.
std::string outputs(const std::vector<Output>& list) {
    std::string text;
    for (const Output& out : list)
        text += std::string(out.kind == Output::Kind::png ? " png:" : " pdf:") + out.path.string();
    return text;
}

std::string summary(const MakeOptions& o) {
    const MosaicSettings& s = o.settings;
    return o.mainImage.string() + " " + o.folder.string() + outputs(o.outputs) +
           (o.records ? " records:" + o.records->string() : "") +
           (o.project ? " project:" + o.project->string() : "") + " columns " +
           std::to_string(s.columns) + " clarity " + std::to_string(s.clarity) + " inches " +
           std::to_string(s.inches) + " uses " + std::to_string(s.maxUses) + " gap " +
           std::to_string(s.repeatGap) + (s.faceCropping ? " faces" : " no-faces") + " " +
           std::string(MosaicSettings::matchingName(s.matching)) + " speed " +
           std::to_string(MosaicAnimationSpeeds::rawValue(o.speed)) + (o.quiet ? " quiet" : "") +
           (o.cache ? "" : " no-cache");
}

std::string summary(const std::filesystem::path& project) { return project.string(); }

std::string summary(const ExportOptions& o) {
    return o.project.string() + outputs(o.outputs) + (o.quiet ? " quiet" : "");
}

struct Row {
    const char* name;
    Words words;
    std::string expected;  // the summary of what was taken, or "error: " and the usage error
};

// Runs `parse` on every row and compares what it gave with the row's expectation.
template <class Parse>
void expectRows(const std::vector<Row>& rows, Parse parse) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        const auto parsed = parse(row.words, error);
        EXPECT_EQ(parsed ? summary(*parsed) : "error: " + error, row.expected);
    }
}

const std::string defaults = " columns 60 clarity 80 inches 18 uses 0 gap 0 faces standard speed 5";

}  // namespace

TEST(CommandLine, Make) {
    expectRows(
        {
            {"the defaults", {"M", "F", "--png", "a.png"}, "M F png:a.png" + defaults},
            {"every option, between and after the two words, with = and without",
             {"--columns=40", "M",         "--pdf",       "b.pdf",      "F",
              "--clarity",    "0",         "--inches=24", "--max-uses", "100",
              "--repeat-gap", "3",         "--no-faces",  "--no-cache", "--quiet",
              "--png=a.png",  "--records", "r.json",      "--project",  "p.qvrz",
              "--speed",      "0",         "--matching",  "fine"},
             "M F pdf:b.pdf png:a.png records:r.json project:p.qvrz columns 40 clarity 0 "
             "inches 24 uses 100 gap 3 no-faces fine speed 0 quiet no-cache"},
            {"the last of --faces and --no-faces counts",
             {"M", "F", "--no-faces", "--faces", "--project", "p.qvrz"},
             "M F project:p.qvrz" + defaults},
            {"outputs in the order given, a value that starts with a dash",
             {"M", "F", "--png", "-x.png", "--png", "-", "--pdf", "c.pdf"},
             "M F png:-x.png png:- pdf:c.pdf" + defaults},
            {"words after -- are positional",
             {"--png", "a.png", "--", "--M", "-F"},
             "--M -F png:a.png" + defaults},
            {"a value may itself be --", {"M", "F", "--png", "--"}, "M F png:--" + defaults},
            {"no words", {}, "error: make needs MAIN and FOLDER"},
            {"one word", {"M", "--png", "a"}, "error: make needs MAIN and FOLDER"},
            {"three words",
             {"M", "F", "X", "--png", "a"},
             "error: make takes only MAIN and FOLDER (unexpected 'X')"},
            {"no output",
             {"M", "F"},
             "error: make needs at least one output: --png OUT, --pdf OUT or --project OUT.qvrz"},
            {"a missing value", {"M", "F", "--png"}, "error: --png needs a value"},
            {"an abbreviation", {"M", "F", "--pn", "a"}, "error: unknown option --pn"},
            {"a short option", {"M", "F", "-p", "a"}, "error: unknown option -p"},
            {"a value for a flag",
             {"M", "F", "--quiet=yes", "--png", "a"},
             "error: --quiet takes no value"},
            {"an empty file name", {"M", "F", "--png="}, "error: --png needs a file name"},
            {"an empty records name",
             {"M", "F", "--png", "a", "--records="},
             "error: --records needs a file name"},
            {"two outputs on standard output",
             {"M", "F", "--png", "-", "--records", "-"},
             "error: only one output can go to standard output ('-')"},
            {"a project on standard output",
             {"M", "F", "--project", "-"},
             "error: --project needs a file name: a project cannot go to standard output"},
            {"columns below the range",
             {"M", "F", "--png", "a", "--columns", "29"},
             "error: --columns must be a whole number from 30 to 100 (got '29')"},
            {"columns not a whole number",
             {"M", "F", "--png", "a", "--columns", "1e2"},
             "error: --columns must be a whole number from 30 to 100 (got '1e2')"},
            {"columns beyond an int",
             {"M", "F", "--png", "a", "--columns", "99999999999"},
             "error: --columns must be a whole number from 30 to 100 (got '99999999999')"},
            {"columns after a space",
             {"M", "F", "--png", "a", "--columns", " 40"},
             "error: --columns must be a whole number from 30 to 100 (got ' 40')"},
            {"clarity above the range",
             {"M", "F", "--png", "a", "--clarity", "101"},
             "error: --clarity must be a whole number from 0 to 100 (got '101')"},
            {"inches not listed",
             {"M", "F", "--png", "a", "--inches", "10"},
             "error: --inches must be 8, 12, 18 or 24 (got '10')"},
            {"maximum uses not listed",
             {"M", "F", "--png", "a", "--max-uses", "7"},
             "error: --max-uses must be 0 (unlimited), 5, 10, 25, 50 or 100 (got '7')"},
            {"repeat spacing above the range",
             {"M", "F", "--png", "a", "--repeat-gap", "4"},
             "error: --repeat-gap must be a whole number from 0 to 3 (got '4')"},
            {"a speed that is no speed",
             {"M", "F", "--project", "p", "--speed", "3"},
             "error: --speed must be 1, 2, 5, 10, 30 or 0 (automatic) (got '3')"},
            {"a speed that is no number",
             {"M", "F", "--project", "p", "--speed", "x"},
             "error: --speed must be 1, 2, 5, 10, 30 or 0 (automatic) (got 'x')"},
            {"a matching that is none",
             {"M", "F", "--png", "a", "--matching", "Fine"},
             "error: --matching must be standard or fine (got 'Fine')"},
            {"a speed without a project",
             {"M", "F", "--png", "a", "--speed", "5"},
             "error: --speed only applies with --project"},
        },
        parseMakeOptions);
}

TEST(CommandLine, Export) {
    expectRows(
        {
            {"two prints, quiet",
             {"p.qvrz", "--png", "a.png", "--pdf=b.pdf", "--quiet"},
             "p.qvrz png:a.png pdf:b.pdf quiet"},
            {"standard output before the project", {"--png=-", "p.qvrz"}, "p.qvrz png:-"},
            {"no words", {}, "error: export needs a project file"},
            {"no output", {"p"}, "error: export needs --png OUT or --pdf OUT"},
            {"two projects",
             {"a", "b", "--png", "x"},
             "error: export takes one project; unexpected 'b'"},
            {"an option of make",
             {"p", "--records", "x"},
             "error: unknown option '--records' for export"},
            {"a missing value", {"p", "--png"}, "error: --png needs a file name"},
            {"an empty file name", {"p", "--pdf="}, "error: --pdf needs a file name"},
            {"a value for a flag",
             {"p", "--quiet=1", "--png", "x"},
             "error: --quiet takes no value"},
            {"two outputs on standard output",
             {"p", "--png", "-", "--pdf", "-"},
             "error: only one output can go to standard output ('-')"},
        },
        parseExportOptions);
}

TEST(CommandLine, Info) {
    expectRows(
        {
            {"a project", {"p.qvrz"}, "p.qvrz"},
            {"a project that starts with a dash", {"--", "-p.qvrz"}, "-p.qvrz"},
            {"no words", {}, "error: info needs a project file"},
            {"two projects", {"a", "b"}, "error: info takes one project; unexpected 'b'"},
            {"an option", {"--quiet", "a"}, "error: unknown option '--quiet' for info"},
            {"a short option", {"a", "-x"}, "error: unknown option '-x' for info"},
        },
        parseInfoOptions);
}

// Every command's --json output follows the documented schema
// (docs/zmcard.schema.json), checked by an independent validator.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "CardImageBuilder.h"
#include "CliRunner.h"
#include "SharedDemoCard.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {

// Runs a list of zmcard command lines with --json against a copy of the demo card and a blank 3
// GiB card, and gathers the output in one tab-separated file. A Python script then checks that
// file against the schema in one go, and a deliberately incomplete document shows that the script
// can refuse. The commands share the two cards and the output folder, so their order matters:
// verify reads the pack that evidence wrote, and unformat follows format.
TEST(JsonSchema, EveryCommandFollowsTheDocumentedSchema) {
  if (ShellLine("/usr/bin/python3 -c 'import jsonschema' 2>/dev/null && echo ok") != "ok")
    GTEST_SKIP() << "python3-jsonschema is not installed (scripts/install-deps installs it)";
  TempDir dir;
  const std::string card = dir / "demo.img";
  std::string why;
  ASSERT_TRUE(CopyOfSharedDemoCard(card, &why)) << why;
  // A blank camera card of 3 GiB for the commands that manage one.
  const std::string blank = dir / "blank.img";
  ASSERT_TRUE(CardImageBuilder(3 * kGiB).Write(blank));
  // Results left here feed later commands: `list` on this folder comes after `backup` has put a
  // recording in it.
  const std::string out = dir / "out";

  // In an order that leaves each command something to do.
  const std::vector<std::string> commands = {
      "info " + card,
      "info " + dir / "missing.img",
      "catalog " + card,
      "list " + card,
      "list " + blank,
      "probe " + card + " --recording PICT0002",
      "audio " + card + " --recording PICT0002 --out " + out + "/a.wav",
      "snapshot " + card + " --recording PICT0001 --frame 0 --out " + out + "/s0",
      "snapshot " + card + " --recording PICT0001 --frame 1 --out " + out + "/s1",
      "play " + card + " --seconds 1",
      "events " + card,
      "backup " + card + " --group 3 --out " + out,
      "list " + out,
      "kml " + card + " --group 1 --out " + out,
      "gpx " + card + " --group 1 --out " + out,
      "csv " + card + " --group 1 --out " + out,
      "evidence " + card + " --group 3 --out " + out + "/pack",
      "verify " + out + "/pack",
      "repair " + card + " --recordings 0-10 --yes",
      "unlock " + card + " --group 2 --yes",
      "delete " + card + " --group 1 --yes",
      "recover " + card + " --out " + out + "/recovered",
      "settings " + blank,
      "speedtest " + blank + " --yes",
      "cardcheck " + blank + " --yes",
      "format " + blank + " --yes",
      "unformat " + blank + " --yes",
  };
  const std::string docs = dir / "docs.tsv";
  {
    // The inner scope closes the stream, which flushes the last rows before the validator opens
    // the file.
    std::ofstream f(docs);
    for (const std::string& c : commands) {
      const CmdResult r = RunZmcard(c + " --json", false);
      SCOPED_TRACE(c);
      // One document on one line, whatever the result.
      ASSERT_FALSE(r.out.empty()) << "no output";
      // The first newline must be the last character. On empty output both sides would be npos, as
      // 0 - 1 wraps around, so the assertion above has to come first.
      EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
      f << c << '\t' << r.out;
    }
  }
  const CmdResult check = RunShell(std::string("/usr/bin/python3 ") + ZM_SOURCE_DIR +
                                   "/tests/cli/check-json-schema.py " + ZM_SOURCE_DIR +
                                   "/docs/zmcard.schema.json " + docs + " 2>&1");
  EXPECT_EQ(check.status, 0) << check.out;

  // The validator sees faults: a document without its version is refused.
  {
    std::ofstream f(docs);
    f << "broken\t{\"command\":\"info\",\"result\":\"ok\"}\n";
  }
  const CmdResult refused = RunShell(std::string("/usr/bin/python3 ") + ZM_SOURCE_DIR +
                                     "/tests/cli/check-json-schema.py " + ZM_SOURCE_DIR +
                                     "/docs/zmcard.schema.json " + docs + " 2>&1");
  EXPECT_EQ(refused.status, 1) << refused.out;
  // Python also exits with 1 on an uncaught exception, so the message is what ties the refusal to
  // the schema.
  EXPECT_TRUE(Has(refused.out, "'schemaVersion' is a required property")) << refused.out;
}

}  // namespace

/*
 * Checks the file side of presets: reading and refusing files, mapping names to paths, listing,
 * and moving presets out of older folders. The helpers build a preset tree and turn it into XML or
 * binary bytes, so that a test can damage it on purpose; what follows runs against real folders
 * under a temporary directory. Two groups need care with order: the maker folder merge happens
 * once per process and product, and the warnings of a listing arrive later through the message
 * loop, which the tests have to pump themselves.
 */
#include "library/PresetFiles.h"
#include "library/PresetLibrary.h"
#include "library/PresetManager.h"
#include "library/PresetSpec.h"
#include "platform/TreeIO.h"

#include "library/PresetFixture.h"
#include "support/MessagePump.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace halvek::test
{
namespace
{

// The version set here differs from the 1.0.9 that presetRoot() writes, so a test can tell that a
// reported version came from the file.
PresetSpec specAt(const TempDir& dir)
{
    auto spec = presetSpecAt(dir);
    spec.pluginVersion = "1.1.1";
    return spec;
}

// The lane text holds characters that XML must escape, and 0.1 has no exact binary value, so both
// would show a loss on the way to a file and back.
juce::ValueTree sampleBody()
{
    juce::ValueTree body("TAVU_DRUMS_PRESET");
    body.setProperty("schemaVersion", 6, nullptr);
    juce::ValueTree fields("FIELDS");
    fields.setProperty("kitName", "Dorv Grande", nullptr);
    fields.setProperty("lane", "a & <b>", nullptr);
    body.appendChild(fields, nullptr);
    juce::ValueTree params("PARAMS");
    juce::ValueTree param("PARAM");
    param.setProperty("id", "output", nullptr);
    param.setProperty("value", 0.1, nullptr);
    params.appendChild(param, nullptr);
    body.appendChild(params, nullptr);
    return body;
}

// Wraps a body the way a preset file does. An empty product leaves the attribute out, and an
// invalid body leaves the body out. The body is added as a copy, because a tree can have only one
// parent and callers may use theirs again.
juce::ValueTree presetRoot(const juce::String& product, const juce::ValueTree& body = sampleBody())
{
    juce::ValueTree root("HALVEK_PRESET");
    root.setProperty("formatVersion", 1, nullptr);
    if (product.isNotEmpty())
        root.setProperty("product", product, nullptr);
    root.setProperty("pluginVersion", "1.0.9", nullptr);
    juce::ValueTree meta("META");
    meta.setProperty("author", "Tester", nullptr);
    root.appendChild(meta, nullptr);
    if (body.isValid())
        root.appendChild(body.createCopy(), nullptr);
    return root;
}

std::string xmlOf(const juce::ValueTree& tree)
{
    return platform::createXmlClassic(tree)->toString().toStdString();
}

std::string binaryOf(const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream(out);
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

// Replaces the file with these bytes, creating its folders, and returns it so that the call can be
// passed straight to a reader.
juce::File write(const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    if (bytes.empty()) // replaceWithData would delete the file
        file.deleteFile() && file.create();
    else
        file.replaceWithData(bytes.data(), bytes.size());
    return file;
}

juce::File fileIn(const TempDir& dir, const juce::String& relative)
{
    return juce::File(juce::String(dir.path().string())).getChildFile(relative);
}

TEST(PresetFiles, XmlAndBinaryFormsReadBackTheBody)
{
    TempDir dir;
    const auto spec = specAt(dir);
    // Both forms go through the same reader under the same file name, so the form must be told
    // from the content.
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"xml", xmlOf(presetRoot("TAVU_DRUMS"))},
                                      {"binary", binaryOf(presetRoot("TAVU_DRUMS"))}})
    {
        SCOPED_TRACE(name);
        const auto result = spec.readPresetFile(write(fileIn(dir, "p.tdpreset"), bytes));
        ASSERT_EQ(result.status, 0);
        EXPECT_EQ(result.body.getType().toString(), "TAVU_DRUMS_PRESET");
        // The casts are needed because XML gives back text where the binary form keeps the number.
        EXPECT_EQ((int)result.body["schemaVersion"], 6);
        EXPECT_EQ(result.body.getChildWithName("FIELDS")["kitName"].toString(), "Dorv Grande");
        EXPECT_EQ(result.body.getChildWithName("FIELDS")["lane"].toString(), "a & <b>");
        EXPECT_EQ((double)result.body.getChildWithName("PARAMS").getChild(0)["value"], 0.1);
        EXPECT_EQ(result.meta["author"].toString(), "Tester");
        EXPECT_EQ(result.pluginVersion, "1.0.9");
        // A copy: the result does not share the parsed root.
        EXPECT_FALSE(result.body.getParent().isValid());
    }
}

TEST(PresetFiles, EveryFailureIsAStatus)
{
    TempDir dir;
    const auto spec = specAt(dir);
    juce::ValueTree otherBody("OTHER_PRESET");
    std::string damaged = binaryOf(presetRoot("TAVU_DRUMS"));
    // Cut in half, the binary tree still starts correctly and ends in the middle of its data.
    damaged.resize(damaged.size() / 2);
    // A tree whose first property claims a huge binary value.
    const std::string crafted =
        std::string("HALVEK_PRESET", 14) + "\x01\x01" + std::string("product", 8) + "\x04\xff\xff\xff\x7f" + "\x05";
    // 100000 open elements take just 300000 bytes. A parser that calls itself for each level could
    // run out of stack, so the depth has to be limited.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    // Ten times ten characters make 100 here, but each further level would multiply again. A
    // document type with entities is refused with status 3.
    std::string entities = "<?xml version=\"1.0\"?><!DOCTYPE HALVEK_PRESET [<!ENTITY a \"aaaaaaaaaa\">"
                           "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><HALVEK_PRESET x=\"&b;\"/>";
    // The number before the dot claims 2000000000 bytes while four characters follow. The preset
    // is still read, as the last row of the table expects.
    std::string hugeBase64 = "<HALVEK_PRESET base64:big=\"2000000000.AAAA\"><TAVU_DRUMS_PRESET/></HALVEK_PRESET>";

    struct Case
    {
        const char* name;
        std::string bytes;
        int status;
    };
    // Status 3 means that the content is no preset, 4 that it names another product. The product
    // is compared exactly, so a name in lower case is foreign even with a fitting body, while a
    // file that names no product is accepted. The strings with zero bytes are given their length,
    // or they would end at the first zero.
    const std::vector<Case> cases{
        {"empty file", "", 3},
        {"text that is no XML", "hello", 3},
        {"damaged binary form", damaged, 3},
        {"binary form with an impossible size", crafted, 3},
        {"broken XML", "<HALVEK_PRESET product=\"TAVU_DRUMS\"><TAVU_DRUMS_PRESET>", 3},
        {"elements nested without end", deep, 3},
        {"document type with entities", entities, 3},
        {"a declaration inside an element",
         "<HALVEK_PRESET product=\"TAVU_DRUMS\"><?xml version=\"1.0\"?>text<TAVU_DRUMS_PRESET/></HALVEK_PRESET>", 3},
        {"a byte that is no UTF-8", std::string("<.\xFA", 3), 3},
        {"other root", xmlOf(sampleBody()), 3},
        {"no body for this product", xmlOf(presetRoot("TAVU_DRUMS", otherBody)), 3},
        {"another product's file", xmlOf(presetRoot("OTHER_DRUMS")), 4},
        {"another product's file with our body", binaryOf(presetRoot("tavu_drums")), 4},
        {"no product named", xmlOf(presetRoot("")), 0},
        {"byte order mark and blank lines", "\xEF\xBB\xBF\n\n  \r\n" + xmlOf(presetRoot("TAVU_DRUMS")), 0},
        {"a lone EF byte is no byte order mark", std::string("\xEF\x00\x00", 3) + xmlOf(presetRoot("TAVU_DRUMS")), 3},
        {"EF BB without BF is none either", std::string("\xEF\xBB\x00", 3) + xmlOf(presetRoot("TAVU_DRUMS")), 3},
        {"base64 value claiming more than its text", hugeBase64, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = write(fileIn(dir, "case.tdpreset"), c.bytes);
        const auto result = spec.readPresetFile(file);
        EXPECT_EQ(result.status, c.status);
        // A body is returned exactly when the status is 0, so callers may test either.
        EXPECT_EQ(result.body.isValid(), c.status == 0);
        // The same bytes must get the same status from memory as from disk.
        EXPECT_EQ(spec.parsePreset(c.bytes.data(), c.bytes.size()).status, c.status);
    }

    // Status 1 covers whatever is not a regular file to read: a path that does not exist, an empty
    // path, a folder and, below, a pipe.
    EXPECT_EQ(spec.readPresetFile(fileIn(dir, "missing.tdpreset")).status, 1);
    EXPECT_EQ(spec.readPresetFile(juce::File()).status, 1);
    fileIn(dir, "folder.tdpreset").createDirectory();
    EXPECT_EQ(spec.readPresetFile(fileIn(dir, "folder.tdpreset")).status, 1);
    // A pipe without a writer is refused instead of blocking the reader.
    const auto fifo = fileIn(dir, "pipe.tdpreset");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ(spec.readPresetFile(fifo).status, 1);
    // No data at all counts as invalid content, not as a file that is gone.
    EXPECT_EQ(spec.parsePreset(nullptr, 0).status, 3);
}

TEST(PresetFiles, ARefusedPresetSaysWhy)
{
    TempDir dir;
    const auto spec = specAt(dir);
    struct Case
    {
        std::string bytes;
        juce::String error;
    };
    // The error text is for the cases where the status alone says too little. It is empty for a
    // good preset.
    const Case cases[] = {
        {"<HALVEK_PRESET><?xml version=\"1.0\"?>text</HALVEK_PRESET>",
         "declaration or processing instruction inside the document"},
        {std::string("<.\xFA", 3), "not valid UTF-8 text"},
        {xmlOf(sampleBody()), "not a preset of this product"},
        {xmlOf(presetRoot("TAVU_DRUMS")), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spec.parsePreset(c.bytes.data(), c.bytes.size()).error, c.error) << c.bytes;
}

TEST(PresetFiles, TheSizeLimitHoldsToTheByte)
{
    TempDir dir;
    auto spec = specAt(dir);
    auto text = xmlOf(presetRoot("TAVU_DRUMS"));
    // Spaces after the root element are harmless in XML, so the text grows to exactly the limit
    // and stays valid. One byte more turns status 0 into 2.
    text.resize((size_t)PresetSpec::defaultMaxPresetBytes, ' ');
    EXPECT_EQ(spec.readPresetFile(write(fileIn(dir, "limit.tdpreset"), text)).status, 0);
    text += ' ';
    EXPECT_EQ(spec.readPresetFile(write(fileIn(dir, "limit.tdpreset"), text)).status, 2);

    spec.maxPresetBytes = 100;
    const auto small = xmlOf(presetRoot("TAVU_DRUMS"));
    ASSERT_GT(small.size(), 100u);
    // The preset itself is good, so status 2 can come from nothing but the lowered limit. The tiny
    // file passes the limit and then fails on its content with 3.
    EXPECT_EQ(spec.readPresetFile(write(fileIn(dir, "small.tdpreset"), small)).status, 2);
    EXPECT_EQ(spec.readPresetFile(write(fileIn(dir, "tiny.tdpreset"), "<x/>")).status, 3);
}

TEST(PresetFiles, DataFolderFollowsTheOverrideAndTheMaker)
{
    TempDir dir;
    auto spec = specAt(dir);
    const juce::File base(juce::String(dir.path().string()));
    EXPECT_EQ(spec.dataFolder(), base.getChildFile("Halvek/Tavu Drums"));
    EXPECT_EQ(spec.userPresetRoot(), base.getChildFile("Halvek/Tavu Drums/User Presets"));
    // Without a maker folder the product folder lies directly under the base; there is no empty
    // level in between.
    spec.makerFolder = {};
    EXPECT_EQ(spec.dataFolder(), base.getChildFile("Tavu Drums"));

    PresetSpec plain;
    plain.productFolder = "Preset Files Plain";
    // This spec has no override, so its folder comes from the user's configuration directory. The
    // variable must be set when the tests run, as the expected path is built from it.
    const juce::File config(juce::String(std::getenv("XDG_CONFIG_HOME")));
    EXPECT_EQ(plain.dataFolder(), config.getChildFile("Halvek/Preset Files Plain"));
}

TEST(PresetFiles, EarlierMakerSpellingsAreMergedOncePerProcess)
{
    const juce::File config(juce::String(std::getenv("XDG_CONFIG_HOME")));
    // The merge happens once per process and folder: every run of the test (--gtest_repeat) takes a product of its own.
    static int runs = 0;
    const juce::String product = "Preset Files Merge " + juce::String(++runs);
    const auto legacy = config.getChildFile("Halvek Digital").getChildFile(product);
    // Differs from the current folder just by case, so the test needs a file system that tells the
    // two apart.
    const auto lower = config.getChildFile("halvek").getChildFile(product);
    const auto current = config.getChildFile("Halvek").getChildFile(product);
    write(legacy.getChildFile("only-old.txt"), "old");
    write(legacy.getChildFile("both.txt"), "legacy");
    write(current.getChildFile("both.txt"), "current");
    write(lower.getChildFile(".DS_Store"), "x");

    PresetSpec spec;
    spec.productFolder = product;
    // The first call for a product does the merging as a side effect. The folders must therefore
    // be filled before it, and the results can be checked right after it.
    EXPECT_EQ(spec.dataFolder(), current);
    EXPECT_EQ(current.getChildFile("only-old.txt").loadFileAsString(), "old");
    EXPECT_EQ(current.getChildFile("both.txt").loadFileAsString(), "current");
    EXPECT_EQ(legacy.getChildFile("both.txt").loadFileAsString(), "legacy"); // never overwritten
    EXPECT_TRUE(legacy.isDirectory());
    EXPECT_FALSE(lower.exists()); // held only ".DS_Store"

    // The merge is already done for this product, so a file that turns up in the old folder
    // afterwards stays there.
    write(legacy.getChildFile("later.txt"), "later");
    EXPECT_EQ(spec.dataFolder(), current);
    EXPECT_FALSE(current.getChildFile("later.txt").exists());
}

TEST(PresetFiles, UserPresetPathsNeverLeaveTheRoot)
{
    TempDir dir;
    const auto spec = specAt(dir);
    const auto root = spec.userPresetRoot();
    // Unlike groove paths, these are repaired, not refused: "..", "." and empty segments are
    // dropped and a backslash separates like a slash. A tilde is a plain name. Where nothing is
    // left, as for "../..", the name becomes Preset.
    const std::vector<std::pair<juce::String, juce::String>> cases{
        {"Kick", "Kick.tdpreset"},      {"Rock/Kick", "Rock/Kick.tdpreset"},
        {"../../x", "x.tdpreset"},      {"..\\..\\x", "x.tdpreset"},
        {"a/./b//c", "a/b/c.tdpreset"}, {"/etc/passwd", "etc/passwd.tdpreset"},
        {"~/x", "~/x.tdpreset"},        {"~", "~.tdpreset"},
        {"", "Preset.tdpreset"},        {"../..", "Preset.tdpreset"},
    };
    for (const auto& [path, expected] : cases)
    {
        SCOPED_TRACE(path);
        const auto file = spec.userPresetFile(path);
        // The full text is compared as well, because being inside the root alone would not show
        // that the path went to the expected folder.
        EXPECT_EQ(file.getFullPathName(), root.getFullPathName() + "/" + expected);
        EXPECT_TRUE(file.isAChildOf(root));
    }
}

TEST(PresetFiles, SafeNamesMapBothWays)
{
    // Each character that some file systems forbid has a look-alike that they allow, and the
    // mapping can be undone. Other text, accented letters included, passes unchanged. The literals
    // are split before the b because it is a hex digit and would be read as part of the escape.
    const std::vector<std::pair<juce::String, juce::String>> cases{
        {"a/b", juce::String(juce::CharPointer_UTF8("a\xe2\x88\x95"
                                                    "b"))},
        {"a\\b", juce::String(juce::CharPointer_UTF8("a\xe2\xa7\xb5"
                                                     "b"))},
        {"a:b", juce::String(juce::CharPointer_UTF8("a\xea\x9e\x89"
                                                    "b"))},
        {"a*b", juce::String(juce::CharPointer_UTF8("a\xe2\x88\x97"
                                                    "b"))},
        {"a?b", juce::String(juce::CharPointer_UTF8("a\xef\xbc\x9f"
                                                    "b"))},
        {"a\"b", juce::String(juce::CharPointer_UTF8("a\xca\xba"
                                                     "b"))},
        {"a<b", juce::String(juce::CharPointer_UTF8("a\xcb\x82"
                                                    "b"))},
        {"a>b", juce::String(juce::CharPointer_UTF8("a\xcb\x83"
                                                    "b"))},
        {"a|b", juce::String(juce::CharPointer_UTF8("a\xe2\x88\xa3"
                                                    "b"))},
        {"Plain name 1", "Plain name 1"},
        {juce::String(juce::CharPointer_UTF8("K\xc3\xa4yr\xc3\xa4")),
         juce::String(juce::CharPointer_UTF8("K\xc3\xa4yr\xc3\xa4"))},
    };
    for (const auto& [name, safe] : cases)
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(PresetManager::safeFileName(name), safe);
        EXPECT_EQ(presetNameFromFileName(safe), name);
    }
}

TEST(PresetFiles, IdentitiesAndMenuNames)
{
    struct Case
    {
        const char* text;
        int kind;
        const char* path;
    };
    // The first colon ends the kind, so a later one belongs to the path. Text without a known kind
    // gives an empty user identity instead of a guess.
    for (const auto& c :
         {Case{"factory:Factory/DorvGrande/Crisp", PresetId::factory, "Factory/DorvGrande/Crisp"},
          Case{"user:Rock/Kick: loud", PresetId::user, "Rock/Kick: loud"}, Case{"user:", PresetId::user, ""},
          Case{"Factory/Crisp", PresetId::user, ""}, Case{"", PresetId::user, ""}})
    {
        SCOPED_TRACE(c.text);
        const auto id = PresetId::parse(c.text);
        EXPECT_EQ(id.kind, c.kind);
        EXPECT_EQ(id.path, c.path);
        // An empty identity cannot give its text back: "Factory/Crisp" and "" both parse to the
        // same value.
        if (! id.isEmpty())
        {
            EXPECT_EQ(id.toString(), c.text);
        }
    }

    // A title matches when it is the preset name itself or ends in " - " and the name, with the
    // same case. An empty name matches nothing, even where the title ends in the separator.
    EXPECT_TRUE(titleMatchesStartPreset("Crisp", "Crisp"));
    EXPECT_TRUE(titleMatchesStartPreset("Some Name - Crisp", "Crisp"));
    EXPECT_FALSE(titleMatchesStartPreset("Crisp Extra", "Crisp"));
    EXPECT_FALSE(titleMatchesStartPreset("Some Name - crisp", "Crisp"));
    EXPECT_FALSE(titleMatchesStartPreset("Name - ", ""));

    PresetInfo factory{PresetId::factory, "Factory/DorvGrande/Crisp", "Crisp", "Factory/DorvGrande", {}};
    // An empty name makes the display fall back to the last part of the path, here Loose.
    PresetInfo loose{PresetId::factory, "Factory/Loose", "", "Factory", {}};
    PresetInfo user{PresetId::user, "Rock/Sub/Kick", "Kick?", "Rock/Sub", {}};
    // The menu leaves out the group level of factory presets, so a preset directly in the group
    // has no folder. A user preset keeps its whole folder path.
    EXPECT_EQ(presetMenuFolder(factory), "DorvGrande");
    EXPECT_EQ(presetMenuFolder(loose), "");
    EXPECT_EQ(presetMenuFolder(user), "Rock/Sub");
    EXPECT_EQ(presetDisplayName(factory), "Crisp");
    EXPECT_EQ(presetDisplayName(loose), "Loose");
    EXPECT_EQ(presetDisplayName(user), "Kick?");
}

// Gives each entry as kind and path, so that one comparison covers selection, origin and order.
std::vector<juce::String> pathsOf(const std::vector<PresetInfo>& infos)
{
    std::vector<juce::String> out;
    for (const auto& i : infos)
        out.push_back(i.id().toString());
    return out;
}

TEST(PresetFiles, ListingGivesFactoryThenUserPresetsDepthFirst)
{
    TempDir dir;
    const auto spec = specAt(dir);
    const auto root = spec.userPresetRoot();
    for (const auto* name : {"Kick 10", "kick 9", "Kick 2", "Rock/Fill", "Rock/Deep/Ride", "Alpha/One"})
        write(root.getChildFile(juce::String(name) + ".tdpreset"), "x");
    write(root.getChildFile("notes.txt"), "x");
    write(root.getChildFile(juce::String(juce::CharPointer_UTF8("A\xe2\x88\x95"
                                                                "B.tdpreset"))),
          "x");

    PresetLibrary library(spec);
    const char text[] = "<x/>";
    // The 4 is the length of the text without its closing zero.
    library.addFactoryGroup("Factory", {{"DorvGrande", "Crisp", text, 4}, {"", "Loose", text, 4}});
    const auto listed = library.list();
    // Within a folder the presets come before the subfolders, so Rock/Fill precedes Rock/Deep/Ride
    // and the Kicks precede Alpha/One. Numbers are compared by value and case is ignored: 2, 9,
    // 10.
    const std::vector<juce::String> expected{"factory:Factory/DorvGrande/Crisp",
                                             "factory:Factory/Loose",
                                             juce::String(juce::CharPointer_UTF8("user:A\xe2\x88\x95"
                                                                                 "B")),
                                             "user:Kick 2",
                                             "user:kick 9",
                                             "user:Kick 10",
                                             "user:Alpha/One",
                                             "user:Rock/Fill",
                                             "user:Rock/Deep/Ride"};
    EXPECT_EQ(pathsOf(listed), expected);
    // Skips the two factory entries; the user part must be the same list in the same order.
    EXPECT_EQ(pathsOf(library.listUser()), std::vector<juce::String>(expected.begin() + 2, expected.end()));

    EXPECT_EQ(listed[0].folder, "Factory/DorvGrande");
    EXPECT_EQ(listed[1].folder, "Factory");
    // The shown name has the real slash again, while the path keeps the look-alike, because it has
    // to lead back to the file.
    EXPECT_EQ(listed[2].name, "A/B");
    EXPECT_EQ(listed[8].folder, "Rock/Deep");
    EXPECT_EQ(listed[8].name, "Ride");
    EXPECT_EQ(listed[8].file, root.getChildFile("Rock/Deep/Ride.tdpreset"));
    EXPECT_EQ(spec.userPresetFile(listed[8].path), listed[8].file);

    // The result points to the library's own entry and not to a copy, which is why addresses are
    // compared.
    EXPECT_EQ(library.findFactory(listed[1]), &library.factoryGroups()[0].entries[1]);
    EXPECT_EQ(library.findFactory({PresetId::factory, "Factory/Nothing", {}, {}, {}}), nullptr);
    // The path exists among the factory presets, but the kind says user, so it must not be found.
    EXPECT_EQ(library.findFactory({PresetId::user, "Factory/Loose", {}, {}, {}}), nullptr);
}

TEST(PresetFiles, ScanStopsAtItsDepthAndCountLimits)
{
    TempDir dir;
    const auto spec = specAt(dir);
    const auto root = spec.userPresetRoot();
    juce::String eight, nine;
    // Builds d1/ to d8/, the deepest path that is still listed; the ninth level holds a preset
    // that must be skipped with a warning.
    for (int i = 1; i <= PresetLibrary::maxFolderDepth; ++i)
        eight += "d" + juce::String(i) + "/";
    nine = eight + "d9/";
    write(root.getChildFile(eight + "Eight.tdpreset"), "x");
    write(root.getChildFile(nine + "Nine.tdpreset"), "x");

    PresetLibrary library(spec);
    juce::StringArray warnings;
    library.setWarningHandler([&](const juce::String& w) { warnings.add(w); });
    EXPECT_EQ(pathsOf(library.list()), std::vector<juce::String>{"user:" + eight + "Eight"});
    EXPECT_EQ(warnings, juce::StringArray{"preset folder deeper than 8 levels; skipped"});

    TempDir other;
    const auto crowded = specAt(other);
    PresetLibrary big(crowded);
    big.setWarningHandler([&](const juce::String& w) { warnings.add(w); });
    // Both libraries add to the same list, so the first one's warning has to go before the second
    // one lists.
    warnings.clear();
    const auto many = crowded.userPresetRoot().getChildFile("Many");
    many.createDirectory();
    // The loop includes its upper bound and so creates one preset more than allowed, p0 to p10000.
    for (int i = 0; i <= PresetLibrary::maxPresets; ++i)
        many.getChildFile("p" + juce::String(i) + ".tdpreset").create();
    write(crowded.userPresetRoot().getChildFile("Zed/Later.tdpreset"), "x");
    write(crowded.userPresetRoot().getChildFile("Many/Sub/Never.tdpreset"), "x");
    const auto listed = big.listUser();
    EXPECT_EQ(listed.size(), (size_t)PresetLibrary::maxPresets);
    // The cut comes after sorting by number: p9999 is the 10000th name and p10000 is the one left
    // out.
    EXPECT_EQ(listed.back().path, "Many/p9999");
    // The first folder over the limit is cut short, and so is each further one that holds a preset.
    EXPECT_EQ(warnings, (juce::StringArray{"more than 10000 presets; list truncated",
                                           "more than 10000 presets; list truncated"}));
}

// The date is set after writing, as writing would replace it with the present time. It is given in
// milliseconds since 1970.
void touch(const juce::File& file, const std::string& text, int64_t millis)
{
    write(file, text);
    file.setLastModificationTime(juce::Time(millis));
}

TEST(PresetFiles, MergingKeepsBothVersionsOfAFile)
{
    TempDir dir;
    const auto source = fileIn(dir, "source"), target = fileIn(dir, "target");
    // Only the order of the two dates matters: the merge compares them to decide which file keeps
    // the plain name.
    const int64_t old = 1500000000000, recent = 1600000000000;
    touch(source.getChildFile("Groove.mid"), "old groove", old);
    touch(target.getChildFile("Groove.mid"), "new groove", recent);
    touch(source.getChildFile("Newer.tdpreset"), "newer", recent);
    touch(target.getChildFile("Newer.tdpreset"), "older", old);
    // The contents are equal, so one copy is enough and the differing dates do not lead to an
    // (older) file.
    touch(source.getChildFile("Same.tdpreset"), "same", old);
    touch(target.getChildFile("Same.tdpreset"), "same", recent);
    touch(source.getChildFile("Sub/Deep.tdpreset"), "deep", old);
    touch(source.getChildFile("Clash/Inner.tdpreset"), "inner", old);
    touch(target.getChildFile("Clash"), "a file where the source has a folder", old);

    // For each name that both sides have, the newer file gets the plain name whichever side it
    // came from, and the other is kept beside it as (older). Nothing is lost.
    mergeFolderInto(source, target);
    EXPECT_EQ(target.getChildFile("Groove.mid").loadFileAsString(), "new groove");
    EXPECT_EQ(target.getChildFile("Groove (older).mid").loadFileAsString(), "old groove");
    EXPECT_EQ(target.getChildFile("Newer.tdpreset").loadFileAsString(), "newer");
    EXPECT_EQ(target.getChildFile("Newer (older).tdpreset").loadFileAsString(), "older");
    EXPECT_EQ(target.getChildFile("Same.tdpreset").loadFileAsString(), "same");
    EXPECT_FALSE(target.getChildFile("Same (older).tdpreset").exists());
    EXPECT_EQ(target.getChildFile("Sub/Deep.tdpreset").loadFileAsString(), "deep");
    // What could not move stays, and so does its folder.
    EXPECT_EQ(source.getChildFile("Clash/Inner.tdpreset").loadFileAsString(), "inner");
    EXPECT_FALSE(source.getChildFile("Groove.mid").exists());
    EXPECT_FALSE(source.getChildFile("Sub").exists());

    // A second older copy takes the next free name.
    touch(source.getChildFile("Groove.mid"), "older still", old - 1000);
    // Removes what blocked the first merge, so that the source can become empty this time and be
    // deleted.
    source.getChildFile("Clash").deleteRecursively();
    write(source.getChildFile(".DS_Store"), "x");
    mergeFolderInto(source, target);
    EXPECT_EQ(target.getChildFile("Groove (older) 2.mid").loadFileAsString(), "older still");
    EXPECT_EQ(target.getChildFile("Groove.mid").loadFileAsString(), "new groove");
    EXPECT_FALSE(source.exists()); // it held only ".DS_Store" at the end
    // The function just picks a free name: (older) and (older) 2 exist by now, so 3 is next.
    EXPECT_EQ(olderCopyName(target.getChildFile("Groove.mid")), target.getChildFile("Groove (older) 3.mid"));
}

TEST(PresetFiles, LegacyPresetFolderBecomesTheUserFolder)
{
    TempDir dir;
    const auto spec = specAt(dir);
    const auto data = spec.dataFolder();
    touch(data.getChildFile("Presets/Rock/Kick.tdpreset"), "kick", 1500000000000);
    spec.migrateLegacyFolder();
    EXPECT_FALSE(data.getChildFile("Presets").exists());
    EXPECT_EQ(spec.userPresetRoot().getChildFile("Rock/Kick.tdpreset").loadFileAsString(), "kick");

    // The date is 100000000000 ms before that of the first file, so this copy must become the
    // (older) one and the preset already in place keeps its name.
    touch(data.getChildFile("Presets/Rock/Kick.tdpreset"), "older kick", 1400000000000);
    touch(data.getChildFile("Presets/Snare.tdpreset"), "snare", 1400000000000);
    spec.migrateLegacyFolder();
    EXPECT_FALSE(data.getChildFile("Presets").exists());
    EXPECT_EQ(spec.userPresetRoot().getChildFile("Rock/Kick.tdpreset").loadFileAsString(), "kick");
    EXPECT_EQ(spec.userPresetRoot().getChildFile("Rock/Kick (older).tdpreset").loadFileAsString(), "older kick");
    EXPECT_EQ(spec.userPresetRoot().getChildFile("Snare.tdpreset").loadFileAsString(), "snare");

    // Running it again must be harmless, with no old folder there to move.
    spec.migrateLegacyFolder(); // nothing left to move
    EXPECT_TRUE(spec.userPresetRoot().getChildFile("Snare.tdpreset").existsAsFile());
}

TEST(PresetFiles, UnsafeNamesAreRenamedToTheirLookAlikes)
{
    TempDir dir;
    const auto spec = specAt(dir);
    const auto root = spec.userPresetRoot();
    const juce::String q(juce::CharPointer_UTF8("\xef\xbc\x9f"));
    write(root.getChildFile("What?.tdpreset"), "a");
    write(root.getChildFile("Upper?.TDPRESET"), "b");
    // Here the look-alike name is already in use. Renaming would overwrite another preset, so both
    // files must stay as they are.
    write(root.getChildFile("Taken?.tdpreset"), "c");
    write(root.getChildFile("Taken" + q + ".tdpreset"), "d");
    // Neither a file of another type nor a hidden one is a preset to rename, although both names
    // hold the same character.
    write(root.getChildFile("notes?.txt"), "e");
    write(root.getChildFile(".hidden?.tdpreset"), "f");
    write(root.getChildFile("Rock:Pop/Deep?.tdpreset"), "g");

    spec.renameUnsafeNames(root, 0);
    // The name changes and the content moves along; an extension in upper case is kept as it was.
    EXPECT_EQ(root.getChildFile("What" + q + ".tdpreset").loadFileAsString(), "a");
    EXPECT_FALSE(root.getChildFile("What?.tdpreset").exists());
    EXPECT_EQ(root.getChildFile("Upper" + q + ".TDPRESET").loadFileAsString(), "b");
    EXPECT_EQ(root.getChildFile("Taken?.tdpreset").loadFileAsString(), "c");
    EXPECT_EQ(root.getChildFile("Taken" + q + ".tdpreset").loadFileAsString(), "d");
    EXPECT_TRUE(root.getChildFile("notes?.txt").exists());
    EXPECT_TRUE(root.getChildFile(".hidden?.tdpreset").exists());
    // The folder is renamed as well as the preset inside it, so the file is found only under both
    // new names.
    const auto folder = root.getChildFile(juce::String(juce::CharPointer_UTF8("Rock\xea\x9e\x89Pop")));
    EXPECT_EQ(folder.getChildFile("Deep" + q + ".tdpreset").loadFileAsString(), "g");

    PresetLibrary library(spec);
    bool listed = false;
    for (const auto& info : library.listUser())
        listed = listed || info.name == "What?";
    EXPECT_TRUE(listed);
}

// A user preset folder nine levels deep, so that every listing warns once; listings on other threads while the
// message thread replaces the handler.
struct PresetLibraryConcurrency : testing::Test
{
    PresetLibraryConcurrency()
    {
        // Creating the message manager here makes the test's own thread the message thread, which
        // the tests rely on.
        juce::MessageManager::getInstance();
        juce::String nine;
        for (int i = 1; i <= PresetLibrary::maxFolderDepth + 1; ++i)
            nine += "d" + juce::String(i) + "/";
        write(spec.userPresetRoot().getChildFile(nine + "Deep.tdpreset"), "x");
    }

    TempDir dir;
    PresetSpec spec = specAt(dir);
};

TEST_F(PresetLibraryConcurrency, WarningsOfScansOnOtherThreadsReachTheHandlerOnTheMessageThread)
{
    ASSERT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
    PresetLibrary library(spec);
    // Atomic because a handler called on the wrong thread is just what the test looks for, and
    // counting it must not itself be a data race.
    std::atomic<int> first{0}, second{0}, elsewhere{0}, otherText{0};
    const auto countingInto = [&](std::atomic<int>* count)
    {
        // The counter is captured by value, since it is a parameter that ends with this call; the
        // other two live as long as the test.
        return [&elsewhere, &otherText, count](const juce::String& text)
        {
            if (! juce::MessageManager::existsAndIsCurrentThread())
                elsewhere.fetch_add(1);
            if (text != "preset folder deeper than 8 levels; skipped")
                otherText.fetch_add(1);
            count->fetch_add(1);
        };
    };

    // Each listing warns once, so 3 threads with 20 rounds give 60 warnings in all.
    constexpr int threads = 3, rounds = 20;
    // Tells the loop below when to stop, so that the handler keeps changing for as long as
    // listings run.
    std::atomic<int> running{threads};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [&]
            {
                for (int r = 0; r < rounds; ++r)
                    library.list();
                running.fetch_sub(1);
            });
    // The handler is replaced again and again while warnings arrive.
    for (int i = 0; running.load() > 0; ++i)
    {
        library.setWarningHandler(countingInto(i % 2 == 0 ? &first : &second));
        // Handlers run from the message loop, so without pumping no warning would arrive.
        pumpMessages(1);
    }
    for (auto& worker : workers)
        worker.join();

    EXPECT_TRUE(pumpUntil([&] { return first.load() + second.load() >= threads * rounds; }));
    // The wait above ends at 60. Pumping a little longer gives a surplus warning time to arrive,
    // so that the exact count means something.
    pumpMessages(20);
    EXPECT_EQ(first.load() + second.load(), threads * rounds);
    EXPECT_EQ(elsewhere.load(), 0);
    EXPECT_EQ(otherText.load(), 0);
}

TEST_F(PresetLibraryConcurrency, ReplacedHandlersAndGoneLibrariesGetNoLateWarnings)
{
    auto library = std::make_unique<PresetLibrary>(spec);
    struct Seen
    {
        int count = 0;
    };
    // Lives on the heap so that it can be freed while the library still exists, which a plain
    // local could not.
    auto replaced = std::make_unique<Seen>();
    library->setWarningHandler([seen = replaced.get()](const juce::String&) { ++seen->count; });
    // The thread is joined without pumping in between, so its five warnings are still waiting when
    // the handler is replaced.
    std::thread(
        [&]
        {
            for (int i = 0; i < 5; ++i)
                library->list();
        })
        .join();

    // Warnings still on their way go to the handler in place when they arrive; what the replaced one used is gone
    // by then (a late call would touch freed memory).
    int current = 0;
    library->setWarningHandler([&current](const juce::String&) { ++current; });
    replaced.reset();
    EXPECT_TRUE(pumpUntil([&] { return current == 5; }));

    // A warning on its way when the library goes is dropped.
    std::thread([&] { library->list(); }).join();
    library.reset();
    pumpMessages(20);
    EXPECT_EQ(current, 5);
}

} // namespace
} // namespace halvek::test

// Writes the stand-ins of the embedded assets at build time: pictures, short recordings, the factory groove
// archive, the manual and the factory preset texts. Every file is made from its name alone, so a build gives
// the same bytes each time; a file is rewritten only when its bytes change.
//
//   tavu-stand-in-assets <asset list> <preset list> <plug-in version> <asset folder> <preset folder>
#include "tools/OggWriter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

std::uint32_t nameHash(const juce::String& name)
{
    std::uint32_t h = 2166136261u;
    for (const char* p = name.toRawUTF8(); *p != 0; ++p)
        h = (h ^ (std::uint8_t)*p) * 16777619u;
    return h;
}

// Lines that are neither empty nor comments.
juce::StringArray listLines(const juce::File& file)
{
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines(file.loadFileAsString()))
        if (line.trim().isNotEmpty() && ! line.trimStart().startsWithChar('#'))
            lines.add(line.trimEnd());
    return lines;
}

void writeIfChanged(const juce::File& file, const std::string& bytes)
{
    if (file.existsAsFile() && file.getSize() == (juce::int64)bytes.size())
    {
        juce::MemoryBlock old;
        if (file.loadFileAsData(old) && old.matches(bytes.data(), bytes.size()))
            return;
    }
    if (! file.getParentDirectory().createDirectory() || ! file.replaceWithData(bytes.data(), bytes.size()))
        throw std::runtime_error("cannot write " + file.getFullPathName().toStdString());
}

// A small decaying drum-like hit: a pitch-swept tone and some noise, in one or two channels.
std::vector<std::vector<float>> hit(const juce::String& name, int rate, int channels)
{
    auto seed = nameHash(name);
    const double base = 60.0 + (seed % 400);
    const double noiseShare = (double)((seed >> 9) % 100) / 160.0;
    const int frames = rate * 3 / 10;
    std::vector<std::vector<float>> out((size_t)channels, std::vector<float>((size_t)frames));
    double phase = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        const double t = (double)i / rate;
        const double envelope = std::exp(-t * 14.0);
        phase += 2.0 * pi * base * (1.0 + 1.5 * std::exp(-t * 40.0)) / rate;
        seed = seed * 1664525u + 1013904223u;
        const double noise = ((double)(seed >> 8) / 8388608.0) - 1.0;
        const double value = 0.6 * envelope * ((1.0 - noiseShare) * std::sin(phase) + noiseShare * noise);
        for (int c = 0; c < channels; ++c)
            out[(size_t)c][(size_t)i] = (float)(value * (c == 0 ? 1.0 : 0.8));
    }
    return out;
}

// The kit a picture shows: its name without the set's prefix and the extension ("kit_view_dorvgrande.jpg" and
// "kit_dorvgrande.jpg" both show "dorvgrande").
juce::String pictureKit(const juce::String& name)
{
    const auto kit = name.upToLastOccurrenceOf(".", false, false);
    return kit.startsWith("kit_view_") ? kit.substring(9) : kit.startsWith("kit_") ? kit.substring(4) : kit;
}

// A stand-in kit picture: a drum kit seen from the front, drawn in lines over a coloured backdrop. The kit's place
// among the pictured kits (0, 1, ...) picks its colour, well apart from the others', and how many drums and
// cymbals it has, so that no two kits look alike; its tile and its large view share both.
std::string picture(const juce::String& name, int kitIndex)
{
    const bool view = name.startsWith("kit_view_");
    juce::Image image(juce::Image::RGB, view ? 320 : 160, view ? 180 : 120, true);
    {
        juce::Graphics g(image);
        const float hue = std::fmod(0.08f + 0.381966f * (float)kitIndex, 1.0f);
        const auto top = juce::Colour::fromHSV(hue, 0.55f, 0.62f, 1.0f);
        const auto bottom = juce::Colour::fromHSV(hue, 0.65f, 0.16f, 1.0f);
        g.setGradientFill(juce::ColourGradient(top, 0.0f, 0.0f, bottom, 0.0f, (float)image.getHeight(), false));
        g.fillAll();
        const float w = (float)image.getWidth(), h = (float)image.getHeight();
        const float line = w / 80.0f;
        g.setColour(juce::Colour(0xffe2a93bu));
        // The bass drum, its head facing the viewer; larger kits stand wider.
        const int toms = 1 + (kitIndex + 1) % 4;
        const int cymbals = 2 + kitIndex % 3;
        const float bass = h * (0.42f + 0.04f * (float)(kitIndex % 3));
        g.drawEllipse(w * 0.5f - bass / 2.0f, h * 0.92f - bass, bass, bass, line);
        g.fillEllipse(w * 0.5f - bass * 0.12f, h * 0.92f - bass * 0.62f, bass * 0.24f, bass * 0.24f);
        // Toms in an arc above the bass drum.
        for (int t = 0; t < toms; ++t)
        {
            const float across = toms == 1 ? 0.5f : (float)t / (float)(toms - 1);
            const float cx = w * (0.5f + (across - 0.5f) * 0.44f), d = h * 0.2f;
            const float cy = h * 0.92f - bass - d * 0.25f + std::abs(across - 0.5f) * d;
            g.drawRect(cx - d / 2.0f, cy - d * 0.6f, d, d * 0.6f, line);
        }
        // Cymbals on stands at the sides and behind.
        for (int c = 0; c < cymbals; ++c)
        {
            const float across = (float)c / (float)(cymbals - 1);
            const float cx = w * (0.14f + across * 0.72f), cy = h * (0.2f + 0.08f * (float)(c % 2));
            if (std::abs(across - 0.5f) > 0.2f) // a stand in the middle would cross the drums
                g.drawLine(cx, cy, cx, h * 0.95f, line * 0.7f);
            g.fillEllipse(cx - w * 0.08f, cy - h * 0.025f, w * 0.16f, h * 0.05f);
        }
    }
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality(0.8f);
    if (! jpeg.writeImageToStream(image, out))
        throw std::runtime_error("cannot encode " + name.toStdString());
    return std::string((const char*)out.getData(), out.getDataSize());
}

// One bar of a simple pattern at 120 bpm, 480 ticks per quarter.
std::string grooveFile(int style, int take)
{
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0.0);
    track.addEvent(juce::MidiMessage::timeSignatureMetaEvent(4, 4), 0.0);
    for (int eighth = 0; eighth < 8; ++eighth)
    {
        const double tick = eighth * 240.0;
        const auto note = [&](int number, int velocity)
        {
            track.addEvent(juce::MidiMessage::noteOn(10, number, (juce::uint8)velocity), tick);
            track.addEvent(juce::MidiMessage::noteOff(10, number), tick + 120.0);
        };
        note(42, 70 + ((eighth + take) % 3) * 10);
        if (eighth % 4 == 0 || (style == 1 && eighth == 5))
            note(36, 110);
        if (eighth % 4 == 2)
            note(38, 100 + take * 5);
    }
    track.addEvent(juce::MidiMessage::endOfTrack(), 1920.0);
    track.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote(480);
    file.addTrack(track);
    juce::MemoryOutputStream out;
    file.writeTo(out, 1);
    return std::string((const char*)out.getData(), out.getDataSize());
}

std::string grooveArchive()
{
    const char* styles[] = {"Rock", "Funk", "Ballad"};
    juce::ZipFile::Builder builder;
    // A fixed time, so the archive and its fingerprint stay the same from build to build.
    const juce::Time stamp((juce::int64)1704110400000); // 2024-01-01 12:00 UTC
    for (int s = 0; s < 3; ++s)
        for (int take = 1; take <= 2; ++take)
        {
            const auto bytes = grooveFile(s, take);
            builder.addEntry(new juce::MemoryInputStream(bytes.data(), bytes.size(), true), 9,
                             juce::String("grooves/") + styles[s] + "/" + styles[s] + " " + juce::String(take) + ".mid",
                             stamp);
        }
    juce::MemoryOutputStream out;
    if (! builder.writeToStream(out, nullptr))
        throw std::runtime_error("cannot write the groove archive");
    return std::string((const char*)out.getData(), out.getDataSize());
}

std::string manual(const juce::String& name)
{
    const std::string title = name.upToLastOccurrenceOf(".", false, false).toStdString();
    const std::string content = "BT /F1 18 Tf 72 720 Td (" + title + ") Tj 0 -28 Td /F1 11 Tf " +
                                "(This build carries a stand-in of the user manual.) Tj ET\n";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> "
        ">> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i)
    {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const auto xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets)
    {
        char line[24];
        std::snprintf(line, sizeof(line), "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// A mix the way the mixer keeps it: the list's "control=value" words (canonical control ids of the master, the
// buses and the returns: "bus:room.volume=-6", "bus:kick_in.mute=1", "bus:oh.send:reverb_long=-18") as the played
// flavour, "Mixed", with the kit's own insert chains (chains). Controls the words leave out take the kit's own values
// when the preset is loaded, so the text is the whole mix.
juce::String mixText(const juce::String& words, const juce::var& chains)
{
    juce::DynamicObject::Ptr mixed = new juce::DynamicObject();
    const auto child = [](juce::DynamicObject& parent, const juce::String& key) -> juce::DynamicObject&
    {
        if (auto* existing = parent.getProperty(key).getDynamicObject())
            return *existing;
        auto* made = new juce::DynamicObject();
        parent.setProperty(key, juce::var(made));
        return *made;
    };
    juce::StringArray list;
    list.addTokens(words, " ", "");
    list.removeEmptyStrings();
    for (const auto& word : list)
    {
        const auto id = word.upToFirstOccurrenceOf("=", false, false);
        const auto text = word.fromFirstOccurrenceOf("=", false, false);
        if (id.isEmpty() || text.isEmpty() || ! text.containsOnly("0123456789.-"))
            throw std::runtime_error("a mix word is a control id, \"=\" and a number: " + word.toStdString());
        const double value = text.getDoubleValue();
        if (id == "master.volume")
        {
            child(*mixed, "master").setProperty("volume", value);
            continue;
        }
        const auto group = id.upToFirstOccurrenceOf(":", false, false);
        const auto channel = id.fromFirstOccurrenceOf(":", false, false).upToFirstOccurrenceOf(".", false, false);
        const auto control = id.fromFirstOccurrenceOf(".", false, false);
        if ((group != "bus" && group != "return") || channel.isEmpty() || control.isEmpty())
            throw std::runtime_error("not a control of a bus or a return: " + id.toStdString());
        auto& target = child(child(*mixed, group == "bus" ? "buses" : "returns"), channel);
        if (control.startsWith("send:"))
            child(child(target, "sends"), control.fromFirstOccurrenceOf(":", false, false)).setProperty("level", value);
        else if (control == "mute")
            target.setProperty("mute", value >= 0.5);
        else if (control == "volume" || control == "pan")
            target.setProperty(control, value);
        else
            throw std::runtime_error("not a mix control of a factory preset: " + id.toStdString());
    }
    if (chains.getDynamicObject() != nullptr && ! chains.getDynamicObject()->getProperties().isEmpty())
        mixed->setProperty("inserts", chains);
    juce::DynamicObject::Ptr setup = new juce::DynamicObject();
    setup->setProperty("Mixed", juce::var(mixed.get()));
    return juce::JSON::toString(juce::var(setup.get()), true, 15);
}

// A whole preset of the kit: the variant of every piece (the list's "piece=variant" words, held one a line) and the
// mix its title promises, with the kit's own tweaks and insert chains; what it holds replaces what the slot had.
std::string presetText(const juce::String& kit, const juce::String& variants, const juce::String& mix,
                       const juce::var& chains, const juce::String& version)
{
    juce::XmlElement root("HALVEK_PRESET");
    root.setAttribute("formatVersion", 1);
    root.setAttribute("product", "TAVU_DRUMS");
    root.setAttribute("pluginVersion", version);
    auto* body = root.createNewChildElement("TAVU_DRUMS_PRESET");
    body->setAttribute("schemaVersion", 6);
    auto* fields = body->createNewChildElement("FIELDS");
    fields->setAttribute("kitName", kit);
    juce::StringArray choices;
    choices.addTokens(variants, " ", "");
    choices.removeEmptyStrings();
    fields->setAttribute("variants", choices.joinIntoString("\n"));
    fields->setAttribute("inserts", "");
    fields->setAttribute("tweaks", "");
    fields->setAttribute("mix", mixText(mix, chains));
    fields->setAttribute("mixLegacy", "");
    body->createNewChildElement("PARAMS");
    auto* kitElement = body->createNewChildElement("KIT");
    kitElement->setAttribute("name", kit);
    kitElement->setAttribute("version", 24);
    return root.toString().replace("\r\n", "\n").toStdString();
}

void writeAssets(const juce::StringArray& names, const juce::File& folder)
{
    int serial = 1;
    juce::StringArray pictured; // the kits pictured, in list order
    for (const auto& name : names)
        if (name.endsWith(".jpg"))
            pictured.addIfNotAlreadyThere(pictureKit(name));
    for (const auto& name : names)
    {
        std::string bytes;
        if (name.endsWith(".jpg"))
            bytes = picture(name, pictured.indexOf(pictureKit(name)));
        else if (name.endsWith(".ogg"))
            bytes = halvek::fixtures::makeOggVorbis(hit(name, 44100, name.startsWith("DorvGrande.") ? 2 : 1), 44100,
                                                    serial++, "tavu-stand-in-assets");
        else if (name.endsWith(".zip"))
            bytes = grooveArchive();
        else if (name.endsWith(".pdf"))
            bytes = manual(name);
        else
            throw std::runtime_error("no stand-in for " + name.toStdString());
        writeIfChanged(folder.getChildFile(name), bytes);
    }
}

// The insert chains a kit puts on its returns, as the program's mix of the kit holds them once the kit is loaded:
// "return:<id>" to one reverb whose mode is the return's effect (0 for "reverb_short", 1 for "reverb_long"). The
// words are the list's "<return id>=<effect>" ones.
juce::var returnChains(const juce::String& words)
{
    juce::DynamicObject::Ptr chains = new juce::DynamicObject();
    juce::StringArray list;
    list.addTokens(words, " ", "");
    list.removeEmptyStrings();
    int uid = 0;
    for (const auto& word : list)
    {
        const auto id = word.upToFirstOccurrenceOf("=", false, false);
        const auto effect = word.fromFirstOccurrenceOf("=", false, false);
        if (id.isEmpty() || (effect != "reverb_short" && effect != "reverb_long"))
            throw std::runtime_error("a return word is a return id, \"=\" and reverb_short or reverb_long: " +
                                     word.toStdString());
        juce::DynamicObject::Ptr params = new juce::DynamicObject();
        params->setProperty("mode", effect == "reverb_long" ? 1.0 : 0.0);
        juce::DynamicObject::Ptr reverb = new juce::DynamicObject();
        reverb->setProperty("uid", (juce::int64)++uid);
        reverb->setProperty("type", "reverb");
        reverb->setProperty("bypass", false);
        reverb->setProperty("version", 1);
        reverb->setProperty("params", juce::var(params.get()));
        chains->setProperty("return:" + id, juce::Array<juce::var>{juce::var(reverb.get())});
    }
    return juce::var(chains.get());
}

void writePresets(const juce::StringArray& lines, const juce::String& version, const juce::File& folder)
{
    juce::StringArray index;
    std::map<juce::String, juce::var> chainsOfKit;
    int number = 0;
    for (const auto& line : lines)
    {
        juce::StringArray fields;
        fields.addTokens(line, "\t", "");
        if (fields[0] == "returns")
        {
            if (fields.size() != 3 || fields[1].isEmpty())
                throw std::runtime_error("a returns line needs \"returns\", the kit and its return words: " +
                                         line.toStdString());
            chainsOfKit[fields[1]] = returnChains(fields[2]);
            continue;
        }
        const auto kit = fields[0];
        const auto title = fields[1];
        if (kit.isEmpty() || title.isEmpty() || fields.size() < 3 || fields.size() > 4)
            throw std::runtime_error("a preset line needs a kit, a title, the variants and the mix, tab-separated: " +
                                     line.toStdString());
        const auto file = "preset" + juce::String(++number).paddedLeft('0', 2) + ".tdpreset";
        const auto chains = chainsOfKit.find(kit);
        if (chains == chainsOfKit.end())
            throw std::runtime_error("a preset of a kit whose returns line has not come yet: " + line.toStdString());
        writeIfChanged(folder.getChildFile(file), presetText(kit, fields[2], fields[3], chains->second, version));
        index.add(kit + "\t" + title + "\t" + file);
    }
    writeIfChanged(folder.getChildFile("index.txt"), (index.joinIntoString("\n") + "\n").toStdString());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 6)
    {
        std::cerr
            << "usage: tavu-stand-in-assets <asset list> <preset list> <version> <asset folder> <preset folder>\n";
        return 2;
    }
    try
    {
        writeAssets(listLines(juce::File(argv[1])), juce::File(argv[4]));
        writePresets(listLines(juce::File(argv[2])), argv[3], juce::File(argv[5]));
    }
    catch (const std::exception& e)
    {
        std::cerr << "tavu-stand-in-assets: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

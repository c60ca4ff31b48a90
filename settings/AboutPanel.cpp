/*
 * Builds and runs the About card: text rows filled from the build information, a logo, a web link
 * and, when there is a processor, a button that saves a machine report. showAbout hands the panel
 * to an overlay and joins the two through onClose, so the close button, Escape and the overlay's
 * own callback end in the same exit. refreshLook sets fonts and colours and runs again whenever
 * the parent or the look changes, while resized sets positions. The export composes its text first
 * and writes it in the chooser's callback, which may run after the panel is gone.
 */
#include "settings/AboutPanel.h"

#include "platform/FileNames.h"
#include "platform/KnownFolders.h"
#include "platform/Shell.h"
#include "settings/MachineInfo.h"
#include "ui/DesktopOpen.h"
#include "ui/Dialog.h"
#include "ui/DialogOverlay.h"
#include "ui/TestHooks.h"

#include "BinaryData.h"

#include <algorithm>

namespace halvek
{
namespace
{
// Has to equal the ink in the drawing exactly, because replaceColour swaps exact matches; a logo
// redrawn in another ink would stop following the text colour.
constexpr juce::uint32 logoInk = 0xff040606; // the logo's colour that follows the text colour
constexpr const char* makerName = "Halvek";

// Where a message about the card is shown: over the component the card is presented on, not inside the card.
juce::Component* hostBeside(juce::Component* panel)
{
    // A null panel is allowed, since the export's callback may come after the card is gone. From a
    // panel inside an overlay the search goes one parent further, so the message doesn't depend on
    // the overlay staying open.
    auto* host = panel != nullptr ? panel->getParentComponent() : nullptr;
    if (host != nullptr && dynamic_cast<DialogOverlay*>(host) != nullptr)
        host = host->getParentComponent();
    return host;
}

// A web link that opens through the desktop shell, which hands on only https addresses with a host; when
// nothing opens it, the user is told beside the card.
class ShellLink : public juce::HyperlinkButton
{
public:
    using juce::HyperlinkButton::HyperlinkButton;

protected:
    // The link is a direct child of the panel, so its parent is the panel that hostBeside starts
    // from.
    void clicked() override { openAddress(hostBeside(getParentComponent()), getURL()); }
    // The framework's link keeps this overload private; as in the button, it comes down to the plain click.
    void clicked(const juce::ModifierKeys&) override { clicked(); }
};

// "© <year> Halvek": the year the program was built, else this year.
juce::String makerLine(const BuildInfo& build)
{
    // Reads the first four characters as a number: "2024-05-01" gives 2024. An empty date gives 0,
    // which is below 2000 and so falls back to the current year.
    auto year = build.buildDate.substring(0, 4).getIntValue();
    if (year < 2000)
        year = juce::Time::getCurrentTime().getYear();
    // The sign is spelled as UTF-8 bytes and wrapped, because a juce::String made from a plain
    // char pointer expects ASCII.
    return juce::String(juce::CharPointer_UTF8("\xc2\xa9 ")) + juce::String(year) + " " + makerName;
}

juce::String buildText(const BuildInfo& build)
{
    // Commit "1a2b3c" from a modified tree dated "2024-05-01" gives "Build 1a2b3c*, 2024-05-01";
    // without a date the comma goes as well.
    return "Build " + build.commit + (build.modified ? "*" : "") +
           (build.buildDate.isEmpty() ? juce::String() : ", " + build.buildDate);
}

void setUpLabel(juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
    label.setJustificationType(juce::Justification::centred);
    // Without its default border a label can use the full height of the narrow rows that resized
    // hands out.
    label.setBorderSize({});
    label.getProperties().set("lcOwnFont", true);
}
} // namespace

bool AboutPanel::wantsBuildLine(const BuildInfo& info)
{
    // The comparison is case sensitive, and an empty build type counts as a test build.
    return info.buildType != "Release" && info.commit.isNotEmpty() && info.commit != "unknown";
}

juce::String AboutPanel::hostOf(const juce::String& address)
{
    if (! address.contains("//"))
        return {};
    const auto rest = address.fromFirstOccurrenceOf("//", false, false);
    // For "x//abc:80/d" the rest is "abc:80/d" and the result "abc". With neither mark found the
    // index is negative and the whole rest is the host.
    const int end = rest.indexOfAnyOf("/:");
    return end < 0 ? rest : rest.substring(0, end);
}

AboutPanel::AboutPanel(const BuildInfo& info, juce::AudioProcessor* about)
    : build(info), processor(about), showBuildLine(wantsBuildLine(info))
{
    e2e::tagComponent(*this, "dialog");
    // Escape reaches keyPressed only while the panel or a child of it has the keyboard focus.
    setWantsKeyboardFocus(true);

    setUpLabel(title, build.productName);
    setUpLabel(version, "Version " + build.versionText());
    setUpLabel(buildLine, buildText(build));
    setUpLabel(maker, makerLine(build));
    addAndMakeVisible(title);
    addAndMakeVisible(version);
    // The same flag decides the row in resized and the height below; the three must agree, or the
    // rows and the card's height no longer match.
    if (showBuildLine)
        addAndMakeVisible(buildLine);
    addAndMakeVisible(maker);

    website = std::make_unique<ShellLink>(hostOf(build.website), juce::URL(build.website));
    website->setJustificationType(juce::Justification::centred);
    // Added hidden and shown only when there is an address. The link exists either way, because
    // refreshLook and resized use it without a null check.
    addChildComponent(*website);
    website->setVisible(build.website.isNotEmpty());

    e2e::tagComponent(closeButton, "dialog.done");
    // onClose is looked up at the click, since showAbout can set it only after the panel is built.
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible(closeButton);

    if (processor != nullptr)
    {
        exportButton = std::make_unique<juce::TextButton>("Save Machine Info for Support");
        e2e::tagComponent(*exportButton, "about.export");
        exportButton->setTooltip("Saves a file you can send to Support if something goes wrong.");
        exportButton->onClick = [this] { exportInfo(); };
        addAndMakeVisible(*exportButton);
    }

    refreshLook();
    // Comes last because setting the size runs resized, which needs the children above. The two
    // heights differ by 15, the height of the build line's row.
    setSize(width, showBuildLine ? heightWithBuildLine : height);
}

AboutPanel::~AboutPanel() = default;

void AboutPanel::refreshLook()
{
    const auto text = findColour(juce::Label::textColourId);
    const auto soft = text.withAlpha(0.55f);

    int size = 0;
    const char* svg = BinaryData::getNamedResource("logo_svg", size);
    // The logo is read afresh each time: replaceColour alters the drawing, so after one swap the
    // original ink is gone and a second swap would find nothing. A missing or unreadable resource
    // leaves it null, and paint skips it.
    logo = svg != nullptr ? juce::Drawable::createFromImageData(svg, (size_t)size) : nullptr;
    if (logo != nullptr)
        logo->replaceColour(juce::Colour(logoInk), soft);

    // Each use sets its own height, so it does no harm if this font still carries the title's 22
    // from an earlier run.
    const auto base = getLookAndFeel().getLabelFont(title);
    title.setFont(base.withHeight(22.0f));
    title.setColour(juce::Label::textColourId, text);
    version.setFont(base.withHeight(13.0f));
    buildLine.setFont(base.withHeight(12.0f));
    maker.setFont(base.withHeight(12.0f));
    for (auto* label : {&version, &buildLine, &maker})
        label->setColour(juce::Label::textColourId, soft);
    // The false keeps the height at 12 instead of fitting the font to the button's height.
    website->setFont(base.withHeight(12.0f), false, juce::Justification::centred);

    closeButton.glyphColour = text;
    if (exportButton != nullptr)
    {
        exportButton->removeColour(juce::TextButton::buttonColourId);
        exportButton->setColour(juce::TextButton::textColourOffId, text);
        exportButton->setColour(juce::TextButton::textColourOnId, text);
    }
    repaint();
}

void AboutPanel::parentHierarchyChanged()
{
    // Colours come from the look and feel found through the parents, so a new parent can change
    // them. This also runs on removal, when the panel isn't showing and must not ask for the
    // focus.
    refreshLook();
    if (isShowing())
        grabKeyboardFocus();
}

void AboutPanel::lookAndFeelChanged()
{
    refreshLook();
}

void AboutPanel::paint(juce::Graphics& g)
{
    const auto text = findColour(juce::Label::textColourId);
    paintCard(g, *this, findColour(juce::ResizableWindow::backgroundColourId), text);
    if (logo != nullptr)
        logo->drawWithin(g, logoArea.toFloat(), juce::RectanglePlacement::centred, 1.0f);
    g.setColour(text.withAlpha(0.42f));
    g.setFont(getLookAndFeel().getLabelFont(title).withHeight(11.5f));
    g.drawFittedText(trademarkNotice, noticeArea, juce::Justification::centred, 1, 0.9f);
}

bool AboutPanel::keyPressed(const juce::KeyPress& key)
{
    // Compared with a bare key code, so Escape held with a modifier doesn't match. Other keys
    // return false and travel on to the parents.
    if (key != juce::KeyPress::escapeKey)
        return false;
    if (onClose)
        onClose();
    return true;
}

void AboutPanel::resized()
{
    const int w = getWidth();
    closeButton.setBounds(w - 42, 12, 30, 30);

    // Rows are cut from the top in order, so moving one line shifts what follows. Without the
    // build line they add up to 223 of the height of 245. The std::max keeps the width from going
    // negative on a very narrow panel.
    auto column = getLocalBounds().withLeft(34).withRight(std::max(34, w - 34));
    const auto gap = [&](int h) { column.removeFromTop(h); };
    column.removeFromTop(26);
    logoArea = column.removeFromTop(22);
    gap(12);
    title.setBounds(column.removeFromTop(28));
    gap(4);
    version.setBounds(column.removeFromTop(18));
    if (showBuildLine)
        buildLine.setBounds(column.removeFromTop(15));
    gap(22);
    website->setBounds(column.removeFromTop(18));
    gap(4);
    maker.setBounds(column.removeFromTop(15));
    gap(6);
    const auto notice = column.removeFromTop(14);
    // The notice gets smaller margins than the column, 348 wide instead of 312 on a card of 380,
    // to fit on one line.
    noticeArea = notice.withLeft(16).withRight(std::max(16, w - 16));
    gap(12);
    if (exportButton != nullptr)
    {
        const auto row = column.removeFromTop(22);
        exportButton->setBounds((w - 150) / 2, row.getY(), 150, row.getHeight());
    }
}

juce::File AboutPanel::exportFolder()
{
    const auto path = platform::shownText(platform::savingFolder());
    return path.isEmpty() ? juce::File() : juce::File(path);
}

void AboutPanel::exportInfo()
{
    const auto text = formatMachineInfo(collectMachineInfo(processor, build));
    const auto name = juce::File::createLegalFileName(build.productName + "-machine-info.txt");
    const auto folder = exportFolder();

    FileChooserPort::Request request;
    request.title = "Export machine info";
    // With no folder found the start stays empty, and the proposed name is left out with it.
    request.start = folder == juce::File() ? juce::File() : folder.getChildFile(name);
    request.patterns = "*.txt";
    request.save = true;
    // Kept as a member so that it outlasts this call while the dialog is open; one set through
    // useChooser is left in place.
    if (chooser == nullptr)
        chooser = std::make_unique<SystemFileChooser>();
    // The text is the one of this moment, however long the dialog stays open. A failed write is reported over
    // the component the card is shown on.
    chooser->choose(request,
                    [text, product = build.productName,
                     safe = juce::Component::SafePointer<AboutPanel>(this)](const juce::File& file)
                    {
                        // An empty file means that nothing was picked, so nothing is written or
                        // reported.
                        if (file == juce::File())
                            return;
                        // Written before looking for the panel: if the card has closed meanwhile
                        // the file is still saved, and just the message is dropped.
                        const auto error = writeMachineInfo(file, text);
                        auto* host = hostBeside(safe.getComponent());
                        if (host == nullptr)
                            return;
                        if (error.isEmpty())
                            Dialog::showOverlay(
                                host,
                                Dialog::info("Machine info saved",
                                             "Saved to " + file.getFullPathName() + ". Send this file to Support.",
                                             "OK"),
                                nullptr);
                        else
                            Dialog::showOverlay(host,
                                                Dialog::info("Couldn't save the machine info",
                                                             product + ": " + error + ". Pick another folder.", "OK"),
                                                nullptr);
                    });
}

void showAbout(juce::Component* parent, juce::AudioProcessor* processor)
{
    if (parent == nullptr)
        return;
    auto owned = std::make_unique<AboutPanel>(BuildInfo::current(), processor);
    auto* panel = owned.get();
    // Taken before ownership moves to the overlay. The overlay's callback holds this pointer and
    // looks up onClose when it runs, because onClose isn't set yet at this point.
    juce::Component::SafePointer<AboutPanel> safe(panel);
    DialogOverlayOptions options;
    options.dim = 0.65f;
    options.closeOnOutsideClick = true;
    auto* overlay = DialogOverlay::present(parent, std::move(owned), options, nullptr,
                                           [safe]
                                           {
                                               if (safe != nullptr && safe->onClose)
                                                   safe->onClose();
                                           });
    // Without an overlay the panel may already be destroyed, so the raw pointer must not be
    // touched after this.
    if (overlay == nullptr)
        return;
    juce::Component::SafePointer<DialogOverlay> safeOverlay(overlay);
    panel->onClose = [safeOverlay]
    {
        if (safeOverlay != nullptr)
            safeOverlay->exitModalState(0);
    };
}
} // namespace halvek

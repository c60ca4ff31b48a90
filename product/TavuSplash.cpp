/*
 * Draws the welcome splash and runs it from construction to closing. The constructor maps the
 * movie and wires the buttons; each call of step() then advances the shared fade state and copies
 * its visibility and alpha onto the child components, while paint() reads the same state for the
 * status and progress bar. Layout happens in resized(), which also starts a worker thread for the
 * card's shadow; the result comes back through a locked slot and an async update. A dismissal only
 * marks the state, so step() has to keep being called for the fade to reach its end and onClose.
 */
#include "product/TavuSplash.h"

#include "platform/FileNames.h"
#include "product/ProductResources.h"
#include "ui/CardShadow.h"

#include <algorithm>
#include <cstdlib>

namespace tavu
{
namespace
{
const juce::Colour veilColour(0xff08080a);

// Shrinks a rectangle by half a pixel per side so that a one-pixel outline stays inside it: a
// width of 150 becomes 0.5 to 149.5, and the stroke then covers 0 to 150. Sizes under one pixel
// become zero, not negative.
juce::Rectangle<float> insetHalf(juce::Rectangle<float> b)
{
    return {b.getX() + 0.5f, b.getY() + 0.5f, std::max(b.getWidth() - 1.0f, 0.0f),
            std::max(b.getHeight() - 1.0f, 0.0f)};
}

void pointer(juce::Component& c)
{
    c.setMouseCursor(juce::MouseCursor::PointingHandCursor);
}
} // namespace

juce::File welcomeMovieFile()
{
    // An empty variable counts as unset. A set one is final: if its path gives no file, the result
    // is an empty file and the shared folder is not tried.
    if (const char* chosen = std::getenv("HALVEK_WELCOME_MOVIE"); chosen != nullptr && *chosen != 0)
    {
        return halvek::platform::fileOfPath(chosen).value_or(juce::File());
    }
    const auto shared = halvek::sharedDataFolder(juce::File::createLegalFileName("Tavu Drums"));
    return shared == juce::File() ? juce::File() : shared.getChildFile("welcome.hmovie");
}

// Buttons ---------------------------------------------------------------------------------------------------------

TavuSplash::ContinueButton::ContinueButton() : juce::Button("Continue")
{
    pointer(*this);
}

void TavuSplash::ContinueButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const bool hot = highlighted || down;
    const auto pill = insetHalf(getLocalBounds().toFloat());
    // Half the height as the corner radius makes both ends full half circles at any size.
    const float corner = pill.getHeight() / 2.0f;
    g.setColour(juce::Colours::white.withAlpha(hot ? 0.22f : 0.14f));
    g.fillRoundedRectangle(pill, corner);
    g.setColour(juce::Colours::white.withAlpha(hot ? 0.8f : 0.5f));
    g.drawRoundedRectangle(pill, corner, 1.0f);
    g.setColour(juce::Colours::white.withAlpha(hot ? 1.0f : 0.85f));
    g.setFont(juce::Font(0.38f * pill.getHeight()).withExtraKerningFactor(0.06f));
    g.drawText("CONTINUE", pill, juce::Justification::centred, false);
}

TavuSplash::DontShowBox::DontShowBox() : juce::Button("Don't show next time")
{
    // The button flips its state before onClick runs, so the handler set by the splash reads the
    // new value.
    setClickingTogglesState(true);
    setComponentID("dontShow");
    pointer(*this);
}

void TavuSplash::DontShowBox::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const bool hot = highlighted || down;
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const auto font = juce::Font(0.56f * h);
    const float b = 0.6f * h, gap = 0.6f * b;
    // Box, gap and label are centred as one group, cut to the button's width. At 240 by 22 the box
    // is 13.2 and the gap 7.92; a label 120 wide gives a group of 141.12 that starts at 49.44.
    const float c = std::min(w, b + gap + font.getStringWidthFloat(getButtonText()));
    const float left = (w - c) / 2.0f;
    // The box's share of the group and then the gap's are taken first, and the label gets what is
    // left, down to zero. With enough width m equals b and the box sits at the group's left edge.
    const float m = std::min(c, b);
    const float g2 = std::min(gap, c - m);
    const juce::Rectangle<float> box(left + (m - b) / 2.0f, (h - b) / 2.0f, b, b);
    g.setColour(juce::Colours::white.withAlpha(hot ? 0.70f : 0.45f));
    g.drawRoundedRectangle(box.getX() + 0.5f, box.getY() + 0.5f, b - 1.0f, b - 1.0f, 0.18f * b, 1.0f);
    if (getToggleState())
    {
        juce::Path tick;
        // The tick's three points are fractions of the box side, so it scales with the box.
        tick.startNewSubPath(box.getX() + 0.24f * b, box.getY() + 0.5f * b);
        tick.lineTo(box.getX() + 0.43f * b, box.getY() + 0.74f * b);
        tick.lineTo(box.getX() + 0.78f * b, box.getY() + 0.26f * b);
        g.setColour(juce::Colours::white.withAlpha(0.9f));
        g.strokePath(tick, juce::PathStrokeType(std::max(0.13f * b, 1.2f), juce::PathStrokeType::curved,
                                                juce::PathStrokeType::rounded));
    }
    g.setColour(juce::Colours::white.withAlpha(hot ? 0.80f : 0.55f));
    g.setFont(font);
    g.drawText(getButtonText(), juce::Rectangle<float>(left + m + g2, 0.0f, std::max(c - m - g2, 0.0f), h),
               juce::Justification::centredLeft, false);
}

TavuSplash::CloseButton::CloseButton() : juce::Button("Close")
{
    setTitle("Close");
    pointer(*this);
}

void TavuSplash::CloseButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const bool hot = highlighted || down;
    const auto b = getLocalBounds().toFloat();
    g.setColour(juce::Colour(0xff141416).withAlpha(hot ? 0.95f : 0.8f));
    g.fillEllipse(b);
    // Half the cross's extent: 6.08 for a button 32 wide. Its stroke is then 2.08 thick; the
    // minimum of 1.5 takes over below a width of about 23.
    const float w = b.getWidth(), d = 0.19f * w;
    const auto c = b.getCentre();
    juce::Path cross;
    cross.startNewSubPath(c.x - d, c.y - d);
    cross.lineTo(c.x + d, c.y + d);
    cross.startNewSubPath(c.x + d, c.y - d);
    cross.lineTo(c.x - d, c.y + d);
    g.setColour(hot ? juce::Colours::white : juce::Colour(0xffe6e8eb));
    g.strokePath(cross, juce::PathStrokeType(std::max(0.065f * w, 1.5f), juce::PathStrokeType::curved,
                                             juce::PathStrokeType::rounded));
}

// Splash ----------------------------------------------------------------------------------------------------------

TavuSplash::TavuSplash(Mode m, const juce::File& movieFile) : mode(m)
{
    // The film is given a pointer into this mapping, so the mapping has to outlive it. The member
    // order sees to that: film is declared later and is destroyed first. A file that cannot be
    // mapped gives a null pointer, passed on with size 0.
    mapping = std::make_unique<juce::MemoryMappedFile>(movieFile, juce::MemoryMappedFile::readOnly);
    film = std::make_unique<halvek::FrameMovie>(mapping->getData(),
                                                mapping->getData() != nullptr ? mapping->getSize() : 0);
    film->loop = true;
    if (hasMovie())
        film->showFrame(0);
    addAndMakeVisible(*film);

    // The layer covers the whole card, so it must let clicks through. Children added later lie
    // above it, with the close button topmost.
    messageLayer.setInterceptsMouseClicks(false, false);
    messageLayer.setAlpha(0.0f);
    addChildComponent(messageLayer);

    // Starts hidden and transparent; applyChildren() shows it once the fade state says so.
    continueBtn.setAlpha(0.0f);
    continueBtn.onClick = [this] { dismiss(); };
    addChildComponent(continueBtn);

    dontShow.setAlpha(0.0f);
    dontShow.onClick = [this]
    {
        if (onDontShow)
            onDontShow(dontShow.getToggleState());
    };
    addChildComponent(dontShow);

    closeBtn.onClick = [this] { dismiss(); };
    addAndMakeVisible(closeBtn);

    fades.repaint = [this] { repaint(); };
    fades.repaintArea = [this](juce::Rectangle<int> area) { repaint(area); };
    // onClose is looked up when the fade ends, not now, because the owner sets it after
    // construction.
    fades.onClose = [this]
    {
        if (onClose)
            onClose();
    };
    // Needed for keyPressed() to receive Escape.
    setWantsKeyboardFocus(true);
}

TavuSplash::~TavuSplash()
{
    // The join comes first because the worker's last act is to trigger an async update; cancelling
    // before it could leave a new update pending for a destroyed object.
    if (shadowThread.joinable())
        shadowThread.join();
    cancelPendingUpdate();
}

// Also guards the aspect ratio in resized() against a division by a zero frame height.
bool TavuSplash::hasMovie() const
{
    return film->frameCount() > 0 && film->frameWidth() > 0 && film->frameHeight() > 0;
}

void TavuSplash::dismiss()
{
    // A second click or Escape during the fade changes nothing.
    if (fades.dismissed)
        return;
    film->stopTimer();
    fades.dismissed = true;
    // Switches off clicks for the children too, so the fading buttons no longer react.
    setInterceptsMouseClicks(false, false);
    repaint();
}

void TavuSplash::step(const juce::String& status, float progress)
{
    fades.step(status, progress, getWidth(), cardArea.getBottom());
    // Runs after the state's step so that the children get this tick's values.
    applyChildren();
}

void TavuSplash::applyChildren()
{
    // The order must match the order of the entries in the state's children array, since both are
    // walked with one index.
    juce::Component* children[SplashState::childCount] = {film.get(), &messageLayer, &continueBtn, &dontShow,
                                                          &closeBtn};
    for (int i = 0; i < SplashState::childCount; ++i)
    {
        const auto& c = fades.children[(std::size_t)i];
        children[i]->setVisible(c.visible);
        children[i]->setAlpha(c.alpha);
    }
}

bool TavuSplash::keyPressed(const juce::KeyPress& key)
{
    // Escape with a modifier, like any other key, is reported as unused and can go on to other
    // components.
    if (key.getKeyCode() != juce::KeyPress::escapeKey || key.getModifiers().isAnyModifierKeyDown())
        return false;
    dismiss();
    return true;
}

// Lays everything out in units of a thousandth of the width. At 1000 by 600 a 16:9 card is 720 by
// 405, below the height limit of 516; at 1000 by 400 the limit of 344 applies and the width
// shrinks to about 612, which keeps the aspect.
void TavuSplash::resized()
{
    const float s = scale();
    const float aspect =
        hasMovie() ? static_cast<float>(film->frameWidth()) / static_cast<float>(film->frameHeight()) : 16.0f / 9.0f;
    float w = 720.0f * s, h = w / aspect;
    const float limit = 0.86f * static_cast<float>(getHeight());
    if (h > limit)
    {
        h = limit;
        w = h * aspect;
    }
    const auto centre = getLocalBounds().toFloat().getCentre();
    cardArea = {juce::roundToInt(centre.x - w / 2.0f), juce::roundToInt(centre.y - h / 2.0f - 10.0f * s),
                juce::roundToInt(w), juce::roundToInt(h)};
    cornerRadius = 14.0f * s;
    film->cornerRadius = cornerRadius;
    // Has to follow the card area and corner radius, which the worker receives as copies.
    startShadow();
    film->setBounds(cardArea);
    messageLayer.setBounds(cardArea);

    const int t = juce::roundToInt(32.0f * s);
    closeBtn.setBounds(cardArea.getRight() - juce::roundToInt(12.0f * s) - t,
                       cardArea.getY() + juce::roundToInt(12.0f * s), t, t);
    const int cw = juce::roundToInt(150.0f * s), ch = juce::roundToInt(36.0f * s);
    continueBtn.setBounds(juce::Rectangle<int>(cw, ch).withCentre(
        {cardArea.getCentreX(), cardArea.getBottom() - juce::roundToInt(38.0f * s)}));
    // The box starts where the status area in paint() ends. At a width of 1000 its centre is 59
    // below the card and its height 22, so its top is at 48: the gap of 18 plus the room of 30.
    const int bw = juce::roundToInt(240.0f * s), bh = juce::roundToInt(22.0f * s);
    dontShow.setBounds(juce::Rectangle<int>(bw, bh).withCentre(
        {cardArea.getCentreX(), cardArea.getBottom() + juce::roundToInt(11.0f * s) + juce::roundToInt(30.0f * s) +
                                    juce::roundToInt(18.0f * s)}));
}

void TavuSplash::startShadow()
{
    shadowImage = {};
    // Counted up even when the size is empty and no worker starts, so a result still on its way
    // from an earlier layout no longer matches.
    const int generation = ++shadowGeneration;
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    // Assigning to a thread that is still joinable would end the program, so the previous worker
    // is waited for, even if its shadow is already outdated.
    if (shadowThread.joinable())
        shadowThread.join();
    shadowThread = std::thread(
        [this, size = juce::Point<int>(getWidth(), getHeight()), card = cardArea, radius = cornerRadius, generation]
        {
            // Rendered outside the lock, which is held just for the handover.
            auto image = halvek::renderCardShadow(size, card, radius);
            {
                const std::lock_guard<std::mutex> guard(shadowLock);
                resultGeneration = generation;
                resultImage = image;
            }
            triggerAsyncUpdate();
        });
}

void TavuSplash::handleAsyncUpdate()
{
    int generation;
    juce::Image image;
    {
        // Several triggers may merge into one call; the slot holds the latest finished result,
        // with its generation.
        const std::lock_guard<std::mutex> guard(shadowLock);
        generation = resultGeneration;
        image = resultImage;
    }
    // A shadow of an earlier layout is dropped.
    if (generation != shadowGeneration || ! image.isValid())
        return;
    shadowImage = image;
    repaint();
}

// Paints from back to front: veil, the editor's overlay, shadow, card, then status. The children,
// the movie among them, are painted on top afterwards.
void TavuSplash::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.fillAll(veilColour.withAlpha((juce::uint8)0xcc));
    if (paintOver)
    {
        g.beginTransparencyLayer(0.8f);
        paintOver(g);
        g.endTransparencyLayer();
    }
    if (shadowImage.isValid())
    {
        g.setImageResamplingQuality(juce::Graphics::mediumResamplingQuality);
        g.drawImage(shadowImage, bounds, juce::RectanglePlacement::stretchToFit);
    }
    g.setColour(veilColour);
    g.fillRoundedRectangle(cardArea.toFloat(), cornerRadius);

    const float d = fades.statusVisibility * fades.fade;
    if (d <= 0.0f)
        return;
    const float s = scale();
    const float gap = (float)juce::roundToInt(18.0f * s), room = (float)juce::roundToInt(30.0f * s);
    const float barH = std::max(2.0f * s, 1.5f);
    // The bar's height is reserved even when there is no bar, so the text does not jump when
    // progress appears.
    const float top = (float)cardArea.getBottom() + gap, used = std::min(room, barH);
    if (fades.progress >= 0.0f)
    {
        const float width = 0.36f * (float)cardArea.getWidth();
        const juce::Rectangle<float> bar(bounds.getCentreX() - width / 2.0f, top + (used - barH) / 2.0f, width, barH);
        g.setColour(juce::Colours::white.withAlpha(0.07f * d));
        g.fillRoundedRectangle(bar, barH / 2.0f);
        // The gradient below spans the filled part, not the whole bar, so its fall from bright to
        // dim is complete at any progress. Nothing is drawn at zero.
        const auto filled = bar.withWidth(std::clamp(fades.progress, 0.0f, 1.0f) * width);
        if (filled.getWidth() > 0.0f)
        {
            g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.5f * d), filled.getX(), 0.0f,
                                                   juce::Colours::white.withAlpha(0.18f * d), filled.getRight(), 0.0f,
                                                   false));
            g.fillRoundedRectangle(filled, barH / 2.0f);
        }
    }
    const float textTop = top + used + 9.0f * s;
    g.setColour(juce::Colours::white.withAlpha(0.34f * d));
    g.setFont(juce::Font(11.0f * s).withExtraKerningFactor(0.04f));
    // At a width of 1000 the text begins 29 below the card and has 19 left of the room; a status
    // that is too long gets an ellipsis.
    g.drawText(fades.lastStatus,
               juce::Rectangle<float>(0.0f, textTop, bounds.getWidth(), std::max(0.0f, top + room - textTop)),
               juce::Justification::centredTop, true);
}
} // namespace tavu

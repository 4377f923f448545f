#include "editor/LimiterEditorComponent.h"

#include "presets/UserPresets.h"
#include "processor/AutoGain.h"
#include "processor/FactoryPresets.h"
#include "processor/LimiterFilter.h"

#include <VeltraneBinaryData.h>

#include <cmath>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
const char* const parameterProperty = "parameter";

// Tips of the scale marks on the meter artwork, -20, -15, -10, -9 ... +3 dB,
// in content coordinates around the left meter's pivot. The right meter's
// scale is the same picture 195 pixels further right.
const juce::Point<float> scaleMarks[] = {
    { 52.0f, 89.0f }, { 57.0f, 85.0f }, { 62.0f, 81.0f }, { 65.0f, 79.0f },
    { 68.0f, 77.0f }, { 71.0f, 75.0f }, { 75.0f, 73.0f }, { 81.0f, 71.0f },
    { 87.0f, 69.0f }, { 94.0f, 68.0f }, { 103.0f, 67.0f }, { 113.0f, 69.0f },
    { 123.0f, 69.0f }, { 134.0f, 74.0f }, { 146.0f, 80.0f }, { 158.0f, 88.0f }
};

// Presets, A/B and undo sit along the bottom edge, left of "Loudness".
const juce::Rectangle<int> presetBarArea { 4, 204, 354, 42 };

const juce::Point<float> leftPivot { 105.0f, 143.0f };
const juce::Point<float> rightPivot { 300.0f, 143.0f };

// Each needle is drawn into its own small image so the drop shadow can blur
// it alone; the image's corner sits here in content coordinates.
const juce::Point<int> needleImageOrigin[2] = { { 5, 5 }, { 200, 5 } };
constexpr int needleImageSize = 200;
constexpr float needleInnerRadius = 25.0f;
constexpr float needleOuterRadius = 80.0f;

bool isOn (float flagValue) noexcept { return flagValue == 1.0f; }

template <typename SliderType>
std::unique_ptr<SliderType> makeKnob (juce::Component& parent, const char* name,
                                      juce::Rectangle<int> bounds, double minimum, double maximum,
                                      float value, float defaultValue, int parameterIndex, juce::Slider::Listener& listener)
{
    auto knob = std::make_unique<SliderType> (name);
    parent.addAndMakeVisible (*knob);
    knob->setBounds (bounds);
    knob->setRange (minimum, maximum, 0.001);
    knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 100, 25);
    // Typed values are read in the unit the box shows (see
    // ValueReadoutSliders); a double-click returns the knob to its default.
    knob->setTextBoxIsEditable (true);
    knob->setDoubleClickReturnValue (true, defaultValue);
    knob->setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    knob->setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    knob->setValue (value, juce::dontSendNotification);
    knob->addListener (&listener);
    knob->getProperties().set (parameterProperty, parameterIndex);
    return knob;
}

std::unique_ptr<juce::Label> makeLabel (juce::Component& parent, const char* name, const char* text,
                                        juce::Rectangle<int> bounds)
{
    auto label = std::make_unique<juce::Label> (name, text);
    parent.addAndMakeVisible (*label);
    label->setBounds (bounds);
    label->setColour (juce::Label::textColourId, juce::Colours::white);
    return label;
}

std::unique_ptr<juce::TextButton> makeButton (juce::Component& parent, const char* name, const char* text,
                                              juce::Rectangle<int> bounds, float value, int parameterIndex,
                                              juce::Button::Listener& listener)
{
    auto button = std::make_unique<juce::TextButton> (name);
    parent.addAndMakeVisible (*button);
    button->setBounds (bounds);
    button->setColour (juce::TextButton::buttonColourId, juce::Colours::orange);
    button->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    button->setColour (juce::TextButton::buttonOnColourId, juce::Colours::orange);
    button->setButtonText (text);
    button->setClickingTogglesState (true);
    button->setToggleState (isOn (value), juce::dontSendNotification);
    button->getProperties().set (parameterProperty, parameterIndex);
    button->addListener (&listener);
    return button;
}
} // namespace

//==============================================================================
LimiterEditorComponent::LimiterEditorComponent (LimiterFilter& owner)
    : juce::AudioProcessorEditor (owner),
      background (VeltraneBinaryData::background_png, VeltraneBinaryData::background_pngSize,
                  VeltraneBinaryData::background_2x_png, VeltraneBinaryData::background_2x_pngSize),
      filter (&owner)
{
    openGLContext.attachTo (*this);
    processorAlive = true;
    // The processor learns of this window here rather than in createEditor
    // alone, so a window built any other way is still told when it dies.
    filter->setEditorLink (this, aliveLock);

    content = std::make_unique<juce::Component> ("content");
    addAndMakeVisible (*content);

    // Hosts may resize the window too; the constrainer keeps every size to
    // the view's aspect and the limits, whoever asks.
    setConstrainer (&sizeConstrainer);
    setResizable (true, false);
    sizeGrip = std::make_unique<SizeGrip> (*this, sizeConstrainer);
    sizeGrip->onResizeEnd = [this] { rememberWindowScale (true); };
    addAndMakeVisible (*sizeGrip);
    sizeGrip->setAlwaysOnTop (true);
    windowScale = settingSeen = scaleToldToHost = filter->getWindowSize().getScale();

    setAdvancedLayout (isOn (filter->getParameter (LimiterFilter::advancedIndex)));

    needlePivot[0] = leftPivot;
    needlePivot[1] = rightPivot;
    needleAngleTable = buildNeedleAngleTable();

    setLookAndFeel (&lookAndFeel);

    auto& c = *content;
    auto p = [this] (int index) { return filter->getParameter (index); };
    auto d = [this] (int index) { return filter->getParameterDefaultValue (index); };

    thresholdSlider = makeKnob<ThreshSlider> (c, "Threshold", { 410, 25, 170, 170 }, 0.005, 1.0,
                                              p (LimiterFilter::thresholdIndex), d (LimiterFilter::thresholdIndex),
                                              LimiterFilter::thresholdIndex, *this);
    lookaheadSlider = makeKnob<LookaheadSlider> (c, "Lookahead", { 35, 275, 133, 133 }, 0.2, 1.0,
                                                 p (LimiterFilter::lookaheadIndex), d (LimiterFilter::lookaheadIndex),
                                              LimiterFilter::lookaheadIndex, *this);
    attackSlider = makeKnob<AttackSlider> (c, "Attack", { 196, 275, 133, 133 }, 0.25, 1.0,
                                           p (LimiterFilter::attackIndex), d (LimiterFilter::attackIndex),
                                              LimiterFilter::attackIndex, *this);
    releaseSlider = makeKnob<ReleaseSlider> (c, "Release", { 357, 275, 133, 133 }, 0.4, 1.0,
                                             p (LimiterFilter::releaseIndex), d (LimiterFilter::releaseIndex),
                                              LimiterFilter::releaseIndex, *this);
    ceilingSlider = makeKnob<CeilSlider> (c, "Ceiling", { 518, 275, 133, 133 }, 0.005, 0.5,
                                          p (LimiterFilter::ceilingIndex), d (LimiterFilter::ceilingIndex),
                                              LimiterFilter::ceilingIndex, *this);

    grLabel = makeLabel (c, "GRLabel", "GR", { 90, 150, 50, 20 });
    peakLabel = makeLabel (c, "PeakLabel", "Peak", { 280, 150, 50, 20 });

    autoGainButton = makeButton (c, "AutoGainButton", "AutoGain", { 600, 15, 80, 40 },
                                 p (LimiterFilter::autoGainIndex), LimiterFilter::autoGainIndex, *this);

    ditherMenu = std::make_unique<juce::ComboBox> ("DitherMenu");
    c.addAndMakeVisible (*ditherMenu);
    ditherMenu->setBounds (600, 60, 80, 40);
    ditherMenu->setColour (juce::ComboBox::outlineColourId, juce::Colours::orange);
    ditherMenu->setColour (juce::ComboBox::textColourId, juce::Colours::white);
    ditherMenu->addItemList ({ "No dither", "16 bit", "18 bit", "20 bit", "22 bit", "24 bit" }, 1);
    // Asynchronous on purpose: the listener added below then writes the
    // selection back once, which normalises whatever value the host restored
    // to one the menu can show.
    ditherMenu->setSelectedId ((int) (p (LimiterFilter::ditherIndex) * 10.0f), juce::sendNotificationAsync);
    ditherMenu->setJustificationType (juce::Justification::centred);
    ditherMenu->addListener (this);

    advancedButton = makeButton (c, "AdvancedButton", "Advanced", { 600, 150, 80, 40 },
                                 p (LimiterFilter::advancedIndex), LimiterFilter::advancedIndex, *this);
    stereoLinkButton = makeButton (c, "StereolinkButton", "Stereolink", { 600, 105, 80, 40 },
                                   p (LimiterFilter::stereoLinkIndex), LimiterFilter::stereoLinkIndex, *this);

    // Under the threshold knob, the one place the compact view has room.
    truePeakButton = makeButton (c, "TruePeakButton", "True Peak", { 455, 203, 80, 40 },
                                 p (LimiterFilter::truePeakIndex), LimiterFilter::truePeakIndex, *this);

    // Beside it, the switch of the loudness panel, which is no parameter
    // either: it lives in the state block.
    loudnessButton = makeButton (c, "LoudnessButton", "Loudness", { 360, 203, 80, 40 },
                                 filter->getPanelSettings().isOpen() ? 1.0f : 0.0f, -1, *this);
    loudnessButton->getProperties().remove (parameterProperty);

    // Presets, A/B compare and undo, along the bottom edge left of the
    // loudness switch. They act at once on a click; none is a toggle.
    const auto makeAction = [&] (const char* name, const juce::String& text, juce::Rectangle<int> bounds)
    {
        auto button = makeButton (c, name, "", bounds, 0.0f, -1, *this);
        button->getProperties().remove (parameterProperty);
        button->setClickingTogglesState (false);
        button->setButtonText (text);
        return button;
    };
    presetButton = makeAction ("PresetButton", {}, { 8, 210, 150, 30 });
    compareButton = makeAction ("CompareButton", "A", { 162, 210, 34, 30 });
    copyButton = makeAction ("CopyButton", {}, { 200, 210, 62, 30 });
    undoButton = makeAction ("UndoButton", "Undo", { 266, 210, 42, 30 });
    redoButton = makeAction ("RedoButton", "Redo", { 312, 210, 42, 30 });
    presetSettings = filter->getSettings();
    presetName = "Custom";
    for (int i = 0; i < factoryPresets::count(); ++i)
        if (factoryPresets::settingsOf (i, filter->getFreshSettings()) == presetSettings)
        {
            presetName = factoryPresets::nameOf (i);
            break;
        }
    refreshPresetBar();
    setWantsKeyboardFocus (true);

    const auto makeLevelLabel = [&] (const char* name, int parameterIndex, juce::Rectangle<int> bounds)
    {
        auto label = std::make_unique<juce::Label> (name);
        c.addAndMakeVisible (*label);
        label->setBounds (bounds);
        label->setText (filter->getParameterText (parameterIndex), juce::dontSendNotification);
        label->setFont (lookAndFeel.controlFont);
        label->setColour (juce::Label::textColourId, juce::Colours::white);
        return label;
    };
    rmsLeftLabel = makeLevelLabel ("RMSLeft", LimiterFilter::rmsLeftIndex, { 595, 185, 90, 40 });
    rmsRightLabel = makeLevelLabel ("RMSRight", LimiterFilter::rmsRightIndex, { 595, 210, 90, 40 });

    // Added last, so that in the compact view it lies over the lower knobs
    // that its rows would otherwise uncover.
    loudnessPanel = std::make_unique<LoudnessPanel> (lookAndFeel.controlFont);
    c.addChildComponent (*loudnessPanel);
    loudnessPanel->setBounds (0, isOn (p (LimiterFilter::advancedIndex)) ? advancedHeight : compactHeight,
                              contentWidth, LoudnessPanel::panelHeight);
    loudnessPanel->setTarget (filter->getPanelSettings().getTarget());
    loudnessPanel->onTargetChosen = [this] (int t)
    {
        const juce::ScopedLock sl (*aliveLock);
        if (! processorAlive)
            return;
        filter->getPanelSettings().setTarget (t);
        filter->updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
        offerTargetCeiling (t);
    };
    loudnessPanel->onReset = [this]
    {
        const juce::ScopedLock sl (*aliveLock);
        if (! processorAlive)
            return;
        filter->getLoudnessAnalysis().reset();
        updatePanel (true);
    };

    // The first paint already shows the current levels.
    targetDb[0] = displayDb[0] = levelDb (p (LimiterFilter::grIndex));
    targetDb[1] = displayDb[1] = levelDb (p (LimiterFilter::peakIndex));
    updateNeedleAngles();
    tickCounter = 0;
    startTimer (timerIntervalMs);
    filter->addChangeListener (this);

    setBufferedToImage (true);

    // Last, so that a panel saved open finds the window whole, and draws it
    // without the OpenGL context from the start (see drawThroughOpenGL).
    if (filter->getPanelSettings().isOpen())
        showPanel (true);
}

LimiterEditorComponent::~LimiterEditorComponent()
{
    setLookAndFeel (nullptr);
    openGLContext.detach();

    // Held so that a processor being destroyed on another thread either has
    // already marked us orphaned or finds its link to us cleared. It keeps
    // its share of the lock, which therefore outlives this window.
    const juce::ScopedLock sl (*aliveLock);
    if (processorAlive)
    {
        // The audio thread stops feeding a panel nobody drains.
        filter->getAnalysisFeed().detach();
        filter->removeChangeListener (this);
        filter->unlinkEditor (this);
    }
}

void LimiterEditorComponent::processorDestroyed() noexcept
{
    const juce::ScopedLock sl (*aliveLock);
    processorAlive = false;
}

bool LimiterEditorComponent::isProcessorAlive() const
{
    const juce::ScopedLock sl (*aliveLock);
    return processorAlive;
}

//==============================================================================
int LimiterEditorComponent::nominalHeight() const
{
    const juce::ScopedLock sl (*aliveLock);
    if (! processorAlive)
        return content->getHeight();   // the processor is gone: keep the view it left
    return (isOn (filter->getParameter (LimiterFilter::advancedIndex)) ? advancedHeight : compactHeight)
         + (panelShown ? LoudnessPanel::panelHeight : 0);
}

void LimiterEditorComponent::setAdvancedLayout (bool advanced)
{
    const int viewHeight = advanced ? advancedHeight : compactHeight;
    const int height = viewHeight + (panelShown ? LoudnessPanel::panelHeight : 0);
    if (loudnessPanel != nullptr)
        loudnessPanel->setBounds (0, viewHeight, contentWidth, LoudnessPanel::panelHeight);
    content->setBounds (0, 0, contentWidth, height);
    applyWindowScale (scaleThatFits (settingSeen));
}

double LimiterEditorComponent::scaleThatFits (double wanted) const
{
    // The display the window is on, or the main one before it is shown.
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = isOnDesktop() || getPeer() != nullptr ? displays.getDisplayForRect (getScreenBounds())
                                                                : displays.getPrimaryDisplay();
    if (display == nullptr)
        return WindowSizing::openingScale (wanted, {}, content->getHeight(), 1.0);
    // The host's scale, which the framework puts on this window as a transform.
    const double hostScale = std::sqrt (std::abs ((double) getTransform().getDeterminant()));
    return WindowSizing::openingScale (wanted, display->userArea, content->getHeight(), hostScale > 0.0 ? hostScale : 1.0);
}

void LimiterEditorComponent::applyWindowScale (double scale)
{
    const int height = content->getHeight();
    windowScale = scale;
    const auto smallest = WindowSizing::sizeFor (WindowSizing::smallest, height);
    const auto largest = WindowSizing::sizeFor (WindowSizing::largest, height);
    sizeConstrainer.setSizeLimits (smallest.getWidth(), smallest.getHeight(), largest.getWidth(), largest.getHeight());
    sizeConstrainer.setFixedAspectRatio ((double) contentWidth / (double) height);

    {
        const juce::ScopedValueSetter<bool> own (applyingOwnSize, true);
        const auto size = WindowSizing::sizeFor (scale, height);
        setSize (size.getWidth(), size.getHeight());
    }
    keepAppWindowOnScreen();
}

// The Standalone app's window grows downwards from where it stands when the
// advanced view or the panel opens: it is moved up (and left) as far as it
// takes to stay on the screen. In a host, where the window is is the host's
// business.
void LimiterEditorComponent::keepAppWindowOnScreen()
{
    if (! juce::JUCEApplicationBase::isStandaloneApp())
        return;
    auto* window = getTopLevelComponent();
    if (window == nullptr || window == this || ! window->isOnDesktop())
        return;
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds());
    if (display == nullptr)
        return;
    const auto area = display->userArea;
    const auto b = window->getBounds();
    const int x = juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - b.getWidth()), b.getX());
    const int y = juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - b.getHeight()), b.getY());
    if (x != b.getX() || y != b.getY())
        window->setTopLeftPosition (x, y);
}

void LimiterEditorComponent::resizeByUser (int width, int height)
{
    setBoundsConstrained (getBounds().withSize (width, height));
    rememberWindowScale (true);
}

// A size the user (or the host, for the user) gave the window: kept with
// the project at once, and the host told the state changed, once a drag of
// the corner handle has ended.
void LimiterEditorComponent::rememberWindowScale (bool tellHost)
{
    if (content == nullptr || content->getHeight() <= 0)
        return;
    const double scale = WindowSizing::contentScale (getWidth(), getHeight(), content->getHeight());
    if (! (scale > 0.0))
        return;
    windowScale = WindowSizing::smallest <= scale ? scale : WindowSizing::smallest;
    const juce::ScopedLock sl (*aliveLock);
    if (! processorAlive)
        return;
    auto& setting = filter->getWindowSize();
    setting.setScale (windowScale);
    settingSeen = setting.getScale();
    if (tellHost && settingSeen != scaleToldToHost)
    {
        scaleToldToHost = settingSeen;
        filter->updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
    }
}

void LimiterEditorComponent::setScaleFactor (float newScale)
{
    juce::AudioProcessorEditor::setScaleFactor (newScale);
    if (content != nullptr)
        applyWindowScale (scaleThatFits (settingSeen));
}

void LimiterEditorComponent::showPanel (bool open)
{
    auto& settings = filter->getPanelSettings();
    if (settings.isOpen() != open)
    {
        settings.setOpen (open);
        filter->updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
    }
    if (open)
        filter->getAnalysisFeed().attach();
    else
        filter->getAnalysisFeed().detach();

    loudnessButton->setToggleState (open, juce::dontSendNotification);
    loudnessPanel->setVisible (open);
    drawThroughOpenGL (! open);
    if (open != panelShown)
    {
        panelShown = open;
        setAdvancedLayout (isOn (filter->getParameter (LimiterFilter::advancedIndex)));
    }
    if (open)
        updatePanel (true);
}

// Under Mesa's software OpenGL every frame costs a copy of the whole window
// through llvmpipe and on to the X server, however little of it changed: the
// panel's 190 rows make each needle frame three quarters dearer, and its
// history adds frames of its own (together 15 % of a core). The framework's
// software renderer draws and sends only the rectangles asked for, which
// costs less than the frames alone, so while the panel is open the window
// draws without the OpenGL context, unbuffered like any software window.
// Closed, the context is attached to the window as it always was.
void LimiterEditorComponent::drawThroughOpenGL (bool useOpenGL)
{
    if (useOpenGL == (openGLContext.getTargetComponent() != nullptr))
        return;
    if (useOpenGL)
    {
        openGLContext.attachTo (*this);
        return;
    }
    openGLContext.detach();
    setBufferedToImage (false);
    repaint();
}

// With aliveLock held and the processor alive. A tick with no new audio and
// the same ceiling leaves the panel alone: an idle window formats nothing.
void LimiterEditorComponent::updatePanel (bool evenIfNothingNew)
{
    auto& analysis = filter->getLoudnessAnalysis();
    const bool fresh = analysis.drain (filter->getAnalysisFeed());
    const double ceilingDb = -20.0 * (double) filter->getParameter (LimiterFilter::ceilingIndex);
    if (fresh || evenIfNothingNew || ceilingDb != loudnessPanel->getCeilingDb() || loudnessPanel->hasPendingRepaint())
        loudnessPanel->update (analysis, ceilingDb);
}

void LimiterEditorComponent::resized()
{
    if (content == nullptr)
        return;

    const int w = getWidth();
    const int h = getHeight();
    const int nominal = nominalHeight();

    // The content is as large as fits, up to twice its nominal size, and is
    // centred in whatever room is left.
    const float scale = WindowSizing::contentScale (w, h, nominal);

    const float tx = ((float) w - (float) contentWidth * scale) / 2.0f;
    const float ty = ((float) h - (float) nominal * scale) / 2.0f;
    const auto transform = juce::AffineTransform::scale (scale).translated (tx, ty);

    // A zero-sized window would give a singular transform; keep the last one.
    if (transform.isSingularity())
        return;

    content->setTransform (transform);
    if (sizeGrip != nullptr)
        sizeGrip->setBounds (w - SizeGrip::size, h - SizeGrip::size, SizeGrip::size, SizeGrip::size);
    // A host that resized the window did so for the user; a drag of the
    // corner handle tells the host when it ends.
    if (! applyingOwnSize && isShowing())
        rememberWindowScale (! (sizeGrip != nullptr && sizeGrip->isMouseButtonDown()));
    repaint();
    openGLContext.triggerRepaint();
}

void LimiterEditorComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    g.addTransform (content->getTransform());
    // The artwork holds both views; in the compact one its lower panel has no
    // knobs on it, so it must not show when the window has room below.
    g.reduceClipRegion (content->getBounds());

    background.drawAt (g, 0, 0);
    // The preset bar's ground, over the artwork's lettering, in the frame's
    // own grey.
    g.setColour (juce::Colour (0xff2c2d2e));
    g.fillRoundedRectangle (presetBarArea.toFloat(), 4.0f);

    // A view at any other scale than 100 % or 200 % resamples the needle's
    // image, so there it is drawn whole, as a shrunk view always was. A repaint that cannot reach a needle's image
    // (the loudness panel's, say) skips its drawing and blur altogether.
    const auto clip = g.getClipBounds();
    for (int meter = 0; meter < 2; ++meter)
        if (clip.intersects (juce::Rectangle<int> (needleImageOrigin[meter].x, needleImageOrigin[meter].y, needleImageSize, needleImageSize)))
            drawNeedle (g, meter, needleAngle[meter], isFullSize());
}

void LimiterEditorComponent::drawNeedle (juce::Graphics& g, int meter, float angle, bool onlyItsStrip) const
{
    const auto origin = needleImageOrigin[meter].toFloat();
    const auto pivot = needlePivot[meter] - origin;
    const juce::Line<float> needle (pivot, pivot + juce::Point<float> (std::sin (angle), -std::cos (angle)) * needleOuterRadius);
    const auto line = needle.withShortenedStart (needleInnerRadius);

    // The needle's square, or only the strip of it that the line, its blur
    // (10 px at most) and its shadow's offset (4, 10) can reach, with a pixel
    // to spare: the blur treats what lies beyond an image as zero, so a strip
    // whose border the blur never reaches holds the same pixels as the
    // square, for a tenth of the work. Drawn at whole-pixel offsets only.
    juce::Rectangle<int> strip (0, 0, needleImageSize, needleImageSize);
    if (onlyItsStrip)
    {
        const auto reach = juce::Rectangle<float> (line.getStart(), line.getEnd()).expanded (3.0f + 11.0f);
        strip = reach.getUnion (reach.translated (4.0f, 10.0f)).getSmallestIntegerContainer()
                     .getIntersection (strip);
    }
    if (strip.getWidth() < 3 || strip.getHeight() < 3)
        return;

    // Above 100 % the image is made at the screen's pixel scale and drawn
    // back down by it, so the line and its shadow are as sharp as at 100 %.
    const float pixels = WindowSizing::physicalScale (g);
    const float k = ScaledArtwork::wants2x (pixels) ? pixels : 1.0f;
    juce::Image image (juce::Image::ARGB, (int) std::ceil ((float) strip.getWidth() * k),
                       (int) std::ceil ((float) strip.getHeight() * k), true);
    {
        juce::Graphics ig (image);
        {
            const juce::Graphics::ScopedSaveState state (ig);
            if (k == 1.0f)
                ig.setOrigin (-strip.getPosition());
            else
                ig.addTransform (juce::AffineTransform::translation (-strip.getPosition().toFloat()).scaled (k));
            ig.setColour (juce::Colours::darkgrey.darker (0.4f));
            ig.drawLine (line, 2.0f);
        }

        juce::DropShadowEffect shadow;
        shadow.setShadowProperties (juce::DropShadow (juce::Colour (0x90000000), 5, { 4, 10 }));
        shadow.applyEffect (image, ig, k, 1.0f);
    }
    const auto at = needleImageOrigin[meter] + strip.getPosition();
    if (k == 1.0f)
        g.drawImageAt (image, at.x, at.y);
    else
        g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / k).translated (at.toFloat()));
}

// At 100 % and at 200 % (with the 2x artwork) every picture lands on whole
// screen pixels, so a part of the window repainted alone comes out as the
// whole would.
bool LimiterEditorComponent::isFullSize() const
{
    const auto t = content->getTransform();
    return (t.mat00 == 1.0f || t.mat00 == 2.0f) && t.mat11 == t.mat00 && t.mat01 == 0.0f && t.mat10 == 0.0f
        && t.mat02 == std::floor (t.mat02) && t.mat12 == std::floor (t.mat12);
}

juce::Rectangle<int> LimiterEditorComponent::needleArea (int meter, float angle) const
{
    // A view at any scale but 100 % and 200 % resamples what it draws, and
    // the framework's renderer gives other pixels for part of the picture
    // drawn alone than for all of it: there the whole window is repainted,
    // as a shrunk view always was.
    if (! isFullSize())
        return getLocalBounds();
    const auto transform = content->getTransform();

    // At full size, everything the needle and its shadow can touch at this
    // angle: the line (2 px wide, smoothed), and its shadow, 10 steps of a
    // 3-tap blur (10 px each way) moved by (4, 10); a pixel to spare on every
    // side, and no further than the needle's own image.
    const juce::Rectangle<float> image (needleImageOrigin[meter].toFloat(),
                                        (needleImageOrigin[meter] + juce::Point<int> (needleImageSize, needleImageSize)).toFloat());
    const auto pivot = needlePivot[meter];
    const juce::Point<float> direction (std::sin (angle), -std::cos (angle));
    const auto line = juce::Rectangle<float> (pivot + direction * needleInnerRadius, pivot + direction * needleOuterRadius)
                          .expanded (3.0f);
    const auto touched = line.getUnion (line.expanded (10.0f).translated (4.0f, 10.0f)).expanded (1.0f).getIntersection (image);
    return touched.transformedBy (transform).getSmallestIntegerContainer().expanded (1);
}

void LimiterEditorComponent::paintOverChildren (juce::Graphics& g)
{
    // Scaled with the content, from the window's own corner.
    const float s = content != nullptr ? getContentScale() : 1.0f;
    g.setColour (juce::Colours::darkgrey);
    g.setFont (g.getCurrentFont().withHeight (10.0f * s));
    g.drawText (juce::String ("v") + JucePlugin_VersionString,
                juce::Rectangle<float> (3.0f * s, (float) getHeight() - 12.0f * s, 150.0f * s, 10.0f * s),
                juce::Justification::centredLeft, true);
}

//==============================================================================
int LimiterEditorComponent::parameterIndexOf (const juce::Component& control)
{
    return (int) control.getProperties().getWithDefault (parameterProperty, 0);
}

void LimiterEditorComponent::sliderDragStarted (juce::Slider* slider)
{
    const juce::ScopedLock sl (*aliveLock);
    if (! processorAlive)
        return;
    // A whole drag is one step of the history.
    if (! dragStart)
        dragStart = here();
    filter->beginParameterChangeGesture (parameterIndexOf (*slider));
}

void LimiterEditorComponent::sliderDragEnded (juce::Slider* slider)
{
    const juce::ScopedLock sl (*aliveLock);
    if (! processorAlive)
        return;
    filter->endParameterChangeGesture (parameterIndexOf (*slider));
    if (dragStart)
        history.record (*dragStart, here());
    dragStart.reset();
    refreshPresetBar();
}

void LimiterEditorComponent::sliderValueChanged (juce::Slider* slider)
{
    const juce::ScopedLock sl (*aliveLock);
    if (! processorAlive)
        return;

    // The processor moves the gain with the threshold and the ceiling itself
    // (and tells the host), so automation and the window sound the same.
    // Outside a drag (a typed value, a double-click, the wheel) the change
    // is a step of its own.
    const auto before = dragStart ? *dragStart : here();
    filter->setParameterNotifyingHost (parameterIndexOf (*slider), (float) slider->getValue());
    if (! dragStart)
    {
        history.record (before, here());
        refreshPresetBar();
    }
}

void LimiterEditorComponent::buttonClicked (juce::Button* button)
{
    const juce::ScopedLock sl (*aliveLock);
    if (! processorAlive)
        return;

    const bool on = button->getToggleState();
    if (button == loudnessButton.get())
    {
        showPanel (on);
        return;
    }
    if (button == presetButton.get()) { showPresetMenu(); return; }
    if (button == compareButton.get()) { switchCompareSlot(); return; }
    if (button == copyButton.get()) { copyToOtherSlot(); return; }
    if (button == undoButton.get()) { undo(); return; }
    if (button == redoButton.get()) { redo(); return; }

    const int index = parameterIndexOf (*button);
    const auto before = here();
    filter->setParameterNotifyingHost (index, on ? 1.0f : 0.0f);
    history.record (before, here());
    refreshPresetBar();

    // The auto-gain switch sets the gain in the processor.
    if (index == LimiterFilter::advancedIndex)
        setAdvancedLayout (on);
}

void LimiterEditorComponent::comboBoxChanged (juce::ComboBox* box)
{
    const juce::ScopedLock sl (*aliveLock);
    if (! processorAlive || box != ditherMenu.get())
        return;

    // Divided by 9.9 rather than 10 so that every id survives the round trip
    // through the processor's truncation (id 1 -> 0.1010101 -> 1).
    const auto before = here();
    filter->setParameterNotifyingHost (LimiterFilter::ditherIndex, (float) (ditherMenu->getSelectedId() / 9.9));
    history.record (before, here());
    refreshPresetBar();
}

void LimiterEditorComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const juce::ScopedLock sl (*aliveLock);
    if (processorAlive)
        followParameters();
}

// Called with aliveLock held and the processor alive.
void LimiterEditorComponent::followParameters()
{
    // Knobs follow the host; buttons and the menu keep what the user set.
    thresholdSlider->setValue (filter->getParameter (LimiterFilter::thresholdIndex), juce::dontSendNotification);
    ceilingSlider->setValue (filter->getParameter (LimiterFilter::ceilingIndex), juce::dontSendNotification);
    attackSlider->setValue (filter->getParameter (LimiterFilter::attackIndex), juce::dontSendNotification);
    releaseSlider->setValue (filter->getParameter (LimiterFilter::releaseIndex), juce::dontSendNotification);
    lookaheadSlider->setValue (filter->getParameter (LimiterFilter::lookaheadIndex), juce::dontSendNotification);
    // The mode is the one switch that follows the host too: automation
    // turns it on and off, and the button shows what the processor runs.
    truePeakButton->setToggleState (filter->isTruePeak(), juce::dontSendNotification);
}

//==============================================================================
EditHistory::Point LimiterEditorComponent::here()
{
    return { filter->getSettings(), filter->getCompareSlots().getActive() };
}

// Undo, redo, presets and A/B move every control, buttons and menu
// included, unlike the host's automation.
void LimiterEditorComponent::moveTo (const EditHistory::Point& target)
{
    filter->applySettings (target.settings);
    filter->getCompareSlots().setActive (target.slot);
    refreshControls();
}

void LimiterEditorComponent::takeStep (const EditHistory::Point& target)
{
    const auto before = here();
    moveTo (target);
    history.record (before, here());
    refreshPresetBar();
}

void LimiterEditorComponent::refreshControls()
{
    followParameters();
    auto flag = [this] (int index) { return isOn (filter->getParameter (index)); };
    autoGainButton->setToggleState (flag (LimiterFilter::autoGainIndex), juce::dontSendNotification);
    stereoLinkButton->setToggleState (flag (LimiterFilter::stereoLinkIndex), juce::dontSendNotification);
    const bool advanced = flag (LimiterFilter::advancedIndex);
    if (advanced != advancedButton->getToggleState())
    {
        advancedButton->setToggleState (advanced, juce::dontSendNotification);
        setAdvancedLayout (advanced);
    }
    ditherMenu->setSelectedId ((int) (filter->getParameter (LimiterFilter::ditherIndex) * 10.0f), juce::dontSendNotification);
    refreshPresetBar();
}

bool LimiterEditorComponent::presetIsModified()
{
    const juce::ScopedLock sl (*aliveLock);
    return processorAlive && filter->getSettings() != presetSettings;
}

void LimiterEditorComponent::refreshPresetBar()
{
    const int active = filter->getCompareSlots().getActive();
    presetButton->setButtonText (presetName + (presetIsModified() ? " *" : ""));
    compareButton->setButtonText (active == 0 ? "A" : "B");
    copyButton->setButtonText (juce::String (juce::CharPointer_UTF8 (active == 0 ? "A \xe2\x86\x92 B" : "B \xe2\x86\x92 A")));
    undoButton->setEnabled (history.canUndo());
    redoButton->setEnabled (history.canRedo());
}

void LimiterEditorComponent::undo()
{
    const juce::ScopedLock sl (*aliveLock);
    if (! processorAlive)
        return;
    if (const auto* target = history.undo())
        moveTo (*target);
    refreshPresetBar();
}

void LimiterEditorComponent::redo()
{
    const juce::ScopedLock sl (*aliveLock);
    if (! processorAlive)
        return;
    if (const auto* target = history.redo())
        moveTo (*target);
    refreshPresetBar();
}

bool LimiterEditorComponent::keyPressed (const juce::KeyPress& key)
{
    if (! key.getModifiers().isCommandDown())
        return false;
    const auto code = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode());
    if (code == 'Z')
    {
        if (key.getModifiers().isShiftDown())
            redo();
        else
            undo();
        return true;
    }
    if (code == 'Y')
    {
        redo();
        return true;
    }
    return false;
}

void LimiterEditorComponent::switchCompareSlot()
{
    const juce::ScopedLock sl (*aliveLock);
    if (! processorAlive)
        return;
    auto& slots = filter->getCompareSlots();
    const int from = slots.getActive(), to = 1 - from;
    const auto live = filter->getSettings();
    slots.set (from, live);
    // A slot never filled starts as a copy of the other.
    takeStep ({ slots.get (to).value_or (live), to });
    filter->updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

void LimiterEditorComponent::copyToOtherSlot()
{
    const juce::ScopedLock sl (*aliveLock);
    if (! processorAlive)
        return;
    auto& slots = filter->getCompareSlots();
    slots.set (1 - slots.getActive(), filter->getSettings());
    filter->updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

void LimiterEditorComponent::loadFactoryPreset (int index)
{
    const juce::ScopedLock sl (*aliveLock);
    if (! processorAlive || index < 0 || index >= factoryPresets::count())
        return;
    takeStep ({ factoryPresets::settingsOf (index, filter->getFreshSettings()), filter->getCompareSlots().getActive() });
    presetName = factoryPresets::nameOf (index);
    presetSettings = filter->getSettings();
    refreshPresetBar();
}

bool LimiterEditorComponent::loadUserPreset (const juce::String& name)
{
    const juce::ScopedLock sl (*aliveLock);
    if (! processorAlive)
        return false;
    juce::String error;
    const auto settings = userPresets::load (userPresets::fileFor (name), filter->getFreshSettings(), error);
    if (! settings)
    {
        tellFailure ("Cannot load " + name, error);
        return false;
    }
    takeStep ({ *settings, filter->getCompareSlots().getActive() });
    presetName = name;
    presetSettings = filter->getSettings();
    refreshPresetBar();
    return true;
}

bool LimiterEditorComponent::saveUserPreset (const juce::String& name)
{
    const juce::ScopedLock sl (*aliveLock);
    if (! processorAlive)
        return false;
    juce::String error;
    if (factoryPresets::find (name) >= 0)
        error = "'" + name + "' is the name of a factory preset";
    else if (userPresets::save (name, filter->settingsDocument (filter->getSettings()), error))
    {
        presetName = name;
        presetSettings = filter->getSettings();
        refreshPresetBar();
        return true;
    }
    tellFailure ("Cannot save " + name, error);
    return false;
}

bool LimiterEditorComponent::renameUserPreset (const juce::String& from, const juce::String& to)
{
    const juce::ScopedLock sl (*aliveLock);
    juce::String error;
    if (factoryPresets::find (to) >= 0)
        error = "'" + to + "' is the name of a factory preset";
    else if (userPresets::rename (from, to, error))
    {
        if (presetName == from)
            presetName = to;
        if (processorAlive)
            refreshPresetBar();
        return true;
    }
    tellFailure ("Cannot rename " + from, error);
    return false;
}

bool LimiterEditorComponent::deleteUserPreset (const juce::String& name)
{
    const juce::ScopedLock sl (*aliveLock);
    if (! userPresets::remove (name))
    {
        tellFailure ("Cannot delete " + name, userPresets::fileFor (name).getFullPathName());
        return false;
    }
    // The settings stay; they are simply no preset's any more.
    if (presetName == name)
        presetName = "Custom";
    if (processorAlive)
        refreshPresetBar();
    return true;
}

// A delivery target's ceiling is a true-peak maximum: when the limiter
// would let more through (a higher ceiling, or sample peaks only), the
// window offers to set both, as one step of the history.
void LimiterEditorComponent::offerTargetCeiling (int target)
{
    const double ceilingDbtp = target >= 0 && target < numPanelTargets ? panelTargets[target].ceilingDbtp : std::nan ("");
    if (! std::isfinite (ceilingDbtp))
        return;
    const float ceiling = (float) (-ceilingDbtp / 20.0);
    if (filter->getParameter (LimiterFilter::ceilingIndex) >= ceiling && filter->isTruePeak())
        return;
    juce::Component::SafePointer<LimiterEditorComponent> self (this);
    const auto limitText = juce::String (ceilingDbtp, 1) + " dBTP";
    const auto apply = [self, ceiling]
    {
        if (self == nullptr)
            return;
        const juce::ScopedLock sl (*self->aliveLock);
        if (! self->processorAlive)
            return;
        auto settings = self->filter->getSettings();
        auto& v = settings.values;
        v[LimiterFilter::ceilingIndex] = ceiling;
        if (const auto gain = autogain::gainAfter (autogain::Control::ceiling, v[LimiterFilter::thresholdIndex], ceiling,
                                                   v[LimiterFilter::autoGainIndex] == 1.0f))
            v[LimiterFilter::gainIndex] = *gain;
        settings.truePeak = true;
        self->takeStep ({ settings, self->filter->getCompareSlots().getActive() });
    };
    if (! isShowing())
    {
        pendingOffer = apply;
        return;
    }
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, juce::String ("Ceiling for ") + panelTargets[target].label,
                                        juce::String ("This target allows true peaks up to ") + limitText
                                            + ". Set the ceiling to " + limitText + " and turn True Peak on?",
                                        "Set", "Keep", this,
                                        juce::ModalCallbackFunction::create ([apply] (int ok) { if (ok != 0) apply(); }));
}

void LimiterEditorComponent::tellFailure (const juce::String& what, const juce::String& why)
{
    lastFailure = what + ": " + why;
    if (isShowing())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, what, why, {}, this);
}

void LimiterEditorComponent::askForName (const juce::String& title, const juce::String& initial,
                                         std::function<void (juce::String)> then)
{
    auto* dialog = new juce::AlertWindow (title, "Preset name:", juce::MessageBoxIconType::NoIcon, this);
    dialog->addTextEditor ("name", initial);
    dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    juce::Component::SafePointer<LimiterEditorComponent> self (this);
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([self, dialog, then] (int result)
    {
        if (result == 1 && self != nullptr)
            then (dialog->getTextEditorContents ("name").trim());
    }), true);
}

void LimiterEditorComponent::showPresetMenu()
{
    enum { userBase = 1000, saveId = 2001, saveAsId, renameId, deleteId };
    const auto userNames = userPresets::names();
    const bool isUserPreset = userNames.contains (presetName) && factoryPresets::find (presetName) < 0;

    juce::PopupMenu menu;
    menu.addSectionHeader ("Factory presets");
    for (int i = 0; i < factoryPresets::count(); ++i)
        menu.addItem (1 + i, factoryPresets::nameOf (i), true, presetName == factoryPresets::nameOf (i));
    if (! userNames.isEmpty())
    {
        menu.addSectionHeader ("Your presets");
        for (int i = 0; i < userNames.size(); ++i)
            menu.addItem (userBase + i, userNames[i], true, presetName == userNames[i]);
    }
    menu.addSeparator();
    menu.addItem (saveId, "Save", isUserPreset);
    menu.addItem (saveAsId, "Save As...");
    menu.addItem (renameId, "Rename...", isUserPreset);
    menu.addItem (deleteId, "Delete", isUserPreset);

    juce::Component::SafePointer<LimiterEditorComponent> self (this);
    const auto current = presetName;
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (presetButton.get()),
                        [self, userNames, current] (int id)
    {
        if (self == nullptr || id == 0)
            return;
        if (id > 0 && id <= factoryPresets::count())
            self->loadFactoryPreset (id - 1);
        else if (id >= userBase && id < userBase + userNames.size())
            self->loadUserPreset (userNames[id - userBase]);
        else if (id == saveId)
            self->saveUserPreset (current);
        else if (id == saveAsId)
            self->askForName ("Save preset as", current, [self] (juce::String name) { if (self != nullptr) self->saveUserPreset (name); });
        else if (id == renameId)
            self->askForName ("Rename preset", current, [self, current] (juce::String name) { if (self != nullptr) self->renameUserPreset (current, name); });
        else if (id == deleteId)
            juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, "Delete preset",
                                                "Delete the preset '" + current + "'?", "Delete", "Cancel", self.getComponent(),
                                                juce::ModalCallbackFunction::create ([self, current] (int ok)
            {
                if (ok != 0 && self != nullptr)
                    self->deleteUserPreset (current);
            }));
    });
}

//==============================================================================
float LimiterEditorComponent::levelDb (float linear) noexcept
{
    return linear > 0.0f ? 20.0f * std::log10 (linear) : -20.1f;
}

juce::Array<float> LimiterEditorComponent::buildNeedleAngleTable()
{
    juce::Array<float> table;
    for (const auto& mark : scaleMarks)
    {
        const float up = leftPivot.y - mark.y;
        const float right = mark.x - leftPivot.x;
        table.add ((float) (juce::MathConstants<double>::halfPi - (double) std::atan2 (up, right)));
    }
    return table;
}

float LimiterEditorComponent::angleForLevel (const juce::Array<float>& t, float d) noexcept
{
    const int n = t.size();
    if (n < 16)
        return 0.0f;
    if (d > 3.0f)
        return t.getUnchecked (n - 1);
    if (d < -20.0f)
        return t.getUnchecked (0);

    if (d > -10.0f)
    {
        // Marks every dB from -10 (index 2) to +3 (index 15).
        const float q = 12.0f + d;
        const int i = (int) std::floor (q);
        const float f = q - (float) i;
        if (f == 0.0f || i >= n - 1)
            return t.getUnchecked (juce::jmin (i, n - 1));
        return (1.0f - f) * t.getUnchecked (i) + f * t.getUnchecked (i + 1);
    }

    // Marks every 5 dB from -20 to -10.
    if (d > -15.0f)
        return (d + 15.0f) / 5.0f * t.getUnchecked (2) + (-10.0f - d) / 5.0f * t.getUnchecked (1);
    return (d + 20.0f) / 5.0f * t.getUnchecked (1) + (-15.0f - d) / 5.0f * t.getUnchecked (0);
}

float LimiterEditorComponent::smoothLevel (float display, float target, int intervalMs) noexcept
{
    return display + (target - display) * 0.01f * (float) intervalMs;
}

void LimiterEditorComponent::updateNeedleAngles() noexcept
{
    for (int i = 0; i < 2; ++i)
        needleAngle[i] = angleForLevel (needleAngleTable, displayDb[i]);
}

void LimiterEditorComponent::timerCallback()
{
    const juce::ScopedLock sl (*aliveLock);
    if (! processorAlive)
        return;

    // Host automation on the audio thread sends no change message.
    if (filter->takeParameterChange())
        followParameters();

    ++tickCounter;
    targetDb[0] = levelDb (filter->getParameter (LimiterFilter::grIndex));
    targetDb[1] = levelDb (filter->getParameter (LimiterFilter::peakIndex));
    for (int i = 0; i < 2; ++i)
        displayDb[i] = smoothLevel (displayDb[i], targetDb[i], getTimerInterval());

    // A needle at rest paints nothing, a moving one only where it was and
    // where it goes: a whole window repainted every tick kept a core busy
    // under software GL.
    const float before[2] = { needleAngle[0], needleAngle[1] };
    updateNeedleAngles();
    for (int i = 0; i < 2; ++i)
        if (needleAngle[i] != before[i])
            repaint (needleArea (i, before[i]).getUnion (needleArea (i, needleAngle[i])));

    // A state loaded while the window is open may resize it, open or close
    // the panel or change its target.
    if (const double setting = filter->getWindowSize().getScale(); setting != settingSeen)
    {
        settingSeen = setting;
        applyWindowScale (scaleThatFits (setting));
    }
    const auto& settings = filter->getPanelSettings();
    if (settings.isOpen() != panelShown)
        showPanel (settings.isOpen());
    if (settings.getTarget() != loudnessPanel->getTarget())
        loudnessPanel->setTarget (settings.getTarget());
    if (panelShown)
        updatePanel();

    // Formatting the level texts costs more than moving the needles, and
    // nobody reads numbers that change every 30 ms.
    if (tickCounter == ticksPerTextRefresh)
    {
        tickCounter = 0;
        // The host's automation may take the settings away from the preset.
        refreshPresetBar();
        rmsLeftLabel->setText (filter->getParameterText (LimiterFilter::rmsLeftIndex), juce::dontSendNotification);
        rmsRightLabel->setText (filter->getParameterText (LimiterFilter::rmsRightIndex), juce::dontSendNotification);
    }
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

// The processor's window, made here so that the processor need not know it.
juce::AudioProcessorEditor* LimiterFilter::createEditor()
{
    // The window registers itself and its lock with setEditorLink.
    auto* editor = new LimiterEditorComponent (*this);
    openEditor = editor;
    return editor;
}

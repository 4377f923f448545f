#include "editor/LimiterEditorComponent.h"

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
                                      float value, int parameterIndex, juce::Slider::Listener& listener)
{
    auto knob = std::make_unique<SliderType> (name);
    parent.addAndMakeVisible (*knob);
    knob->setBounds (bounds);
    knob->setRange (minimum, maximum, 0.001);
    knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 100, 25);
    knob->setTextBoxIsEditable (false);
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

    thresholdSlider = makeKnob<ThreshSlider> (c, "Threshold", { 410, 25, 170, 170 }, 0.005, 1.0,
                                              p (LimiterFilter::thresholdIndex), LimiterFilter::thresholdIndex, *this);
    lookaheadSlider = makeKnob<LookaheadSlider> (c, "Lookahead", { 35, 275, 133, 133 }, 0.2, 1.0,
                                                 p (LimiterFilter::lookaheadIndex), LimiterFilter::lookaheadIndex, *this);
    attackSlider = makeKnob<AttackSlider> (c, "Attack", { 196, 275, 133, 133 }, 0.25, 1.0,
                                           p (LimiterFilter::attackIndex), LimiterFilter::attackIndex, *this);
    releaseSlider = makeKnob<ReleaseSlider> (c, "Release", { 357, 275, 133, 133 }, 0.4, 1.0,
                                             p (LimiterFilter::releaseIndex), LimiterFilter::releaseIndex, *this);
    ceilingSlider = makeKnob<CeilSlider> (c, "Ceiling", { 518, 275, 133, 133 }, 0.005, 0.5,
                                          p (LimiterFilter::ceilingIndex), LimiterFilter::ceilingIndex, *this);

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

    // Under the threshold knob, the one place the compact view has room. The
    // mode is not an indexed parameter (see LimiterFilter::setTruePeak), so
    // the button carries no parameter index and talks to the processor
    // directly.
    truePeakButton = makeButton (c, "TruePeakButton", "True Peak", { 455, 203, 80, 40 },
                                 filter->isTruePeak() ? 1.0f : 0.0f, -1, *this);
    truePeakButton->getProperties().remove (parameterProperty);

    // Beside it, the switch of the loudness panel, which is no parameter
    // either: it lives in the state block.
    loudnessButton = makeButton (c, "LoudnessButton", "Loudness", { 360, 203, 80, 40 },
                                 filter->getPanelSettings().isOpen() ? 1.0f : 0.0f, -1, *this);
    loudnessButton->getProperties().remove (parameterProperty);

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
    if (processorAlive)
        filter->beginParameterChangeGesture (parameterIndexOf (*slider));
}

void LimiterEditorComponent::sliderDragEnded (juce::Slider* slider)
{
    const juce::ScopedLock sl (*aliveLock);
    if (processorAlive)
        filter->endParameterChangeGesture (parameterIndexOf (*slider));
}

void LimiterEditorComponent::sliderValueChanged (juce::Slider* slider)
{
    const juce::ScopedLock sl (*aliveLock);
    if (! processorAlive)
        return;

    // The processor moves the gain with the threshold and the ceiling itself
    // (and tells the host), so automation and the window sound the same.
    filter->setParameterNotifyingHost (parameterIndexOf (*slider), (float) slider->getValue());
}

void LimiterEditorComponent::buttonClicked (juce::Button* button)
{
    const juce::ScopedLock sl (*aliveLock);
    if (! processorAlive)
        return;

    const bool on = button->getToggleState();
    if (button == truePeakButton.get())
    {
        filter->setTruePeak (on);
        return;
    }
    if (button == loudnessButton.get())
    {
        showPanel (on);
        return;
    }

    const int index = parameterIndexOf (*button);
    filter->setParameterNotifyingHost (index, on ? 1.0f : 0.0f);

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
    filter->setParameterNotifyingHost (LimiterFilter::ditherIndex, (float) (ditherMenu->getSelectedId() / 9.9));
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
    // The mode changes only through the window or a loaded state, never
    // through host automation: the button shows the processor's mode.
    truePeakButton->setToggleState (filter->isTruePeak(), juce::dontSendNotification);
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
        rmsLeftLabel->setText (filter->getParameterText (LimiterFilter::rmsLeftIndex), juce::dontSendNotification);
        rmsRightLabel->setText (filter->getParameterText (LimiterFilter::rmsRightIndex), juce::dontSendNotification);
    }
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#pragma once

#include <JuceHeader.h>

#include <functional>
#include <memory>
#include <optional>

#include "editor/EditHistory.h"
#include "processor/EditorLink.h"
#include "editor/LoudnessPanel.h"
#include "editor/ValueReadoutSliders.h"
#include "editor/WindowSizing.h"
#include "lookandfeel/LimiterLookAndFeel.h"
#include "lookandfeel/ScaledArtwork.h"

class LimiterFilter;

// The plug-in window. Every control lives on one child, `content`, laid out
// at a fixed nominal size (690 x 250, or 690 x 435 in the advanced view, with
// the loudness panel's 190 rows added below either when it is open) and
// shrunk by a transform when the host gives the window less room. The window
// talks to its processor only through the indexed parameter interface, and
// polls the meters on a 30 ms timer.
//
// The window may outlive its processor. The processor's destructor takes
// aliveLock (through its share of it, handed over by this window) and clears
// processorAlive; everything here that touches the processor does so only
// while holding that lock and seeing the flag still set. The lock is shared
// because either side may go first, on different threads, while the other
// is about to take it.
class LimiterEditorComponent : public juce::AudioProcessorEditor,
                               public EditorLink,
                               public juce::ChangeListener,
                               public juce::Slider::Listener,
                               public juce::Button::Listener,
                               public juce::ComboBox::Listener,
                               public juce::Timer
{
public:
    explicit LimiterEditorComponent (LimiterFilter& owner);
    ~LimiterEditorComponent() override;

    void paint (juce::Graphics&) override;
    // Hosts and the framework pass their display scale here (VST3's content
    // scale factor, LV2's ui:scaleFactor); the window then checks it still
    // fits the screen.
    void setScaleFactor (float newScale) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
    void sliderValueChanged (juce::Slider*) override;
    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;

    void timerCallback() override;
    // Ctrl+Z takes the last step in the window back, Ctrl+Shift+Z (or
    // Ctrl+Y) does it again.
    bool keyPressed (const juce::KeyPress& key) override;

    // Presets, A/B and undo, as the preset menu and the buttons beside it
    // use them. Each is one step of the window's history (undo and redo
    // excepted), and moves the processor as the knobs do. False when the
    // preset could not be read or written (a dialog says why when the menu
    // asked).
    void loadFactoryPreset (int index);
    bool loadUserPreset (const juce::String& name);
    bool saveUserPreset (const juce::String& name);
    bool renameUserPreset (const juce::String& from, const juce::String& to);
    bool deleteUserPreset (const juce::String& name);
    void switchCompareSlot();
    void copyToOtherSlot();
    void undo();
    void redo();
    // The preset last loaded or saved ("Default" for a fresh processor),
    // and whether the settings still are that preset's.
    const juce::String& getPresetName() const noexcept { return presetName; }
    bool presetIsModified();
    // What the window offers after a target was chosen in the loudness
    // panel, when the window is not on screen to ask (tests): accepting it
    // sets the target's ceiling and True Peak.
    std::function<void()> pendingOffer;

    // Called by the processor's destructor with aliveLock held.
    void processorDestroyed() noexcept override;

    static constexpr int contentWidth = 690;
    static constexpr int compactHeight = 250;
    static constexpr int advancedHeight = 435;
    static constexpr int timerIntervalMs = 30;
    // The level texts are rebuilt every this many ticks (300 ms).
    static constexpr int ticksPerTextRefresh = 10;

    // The meter arithmetic, kept free of any window so it can be checked alone.
    // A linear meter value in dB; silence and nonsense read just below the
    // scale's -20 dB end.
    static float levelDb (float linear) noexcept;
    // The needle angle (radians, 0 straight up, clockwise positive) of each
    // scale mark from -20 to +3 dB, measured from the marks on the artwork.
    static juce::Array<float> buildNeedleAngleTable();
    static float angleForLevel (const juce::Array<float>& table, float db) noexcept;
    // One tick of needle ballistics: the shown level moves a fixed share of
    // the remaining way, 1 % per millisecond of timer interval.
    static float smoothLevel (float displayDb, float targetDb, int intervalMs) noexcept;

    // Read-only views for tests and the paint benchmark.
    juce::Component& getContent() noexcept { return *content; }
    float getNeedleAngle (int meter) const noexcept { return needleAngle[meter]; }
    float getDisplayDb (int meter) const noexcept { return displayDb[meter]; }
    bool isProcessorAlive() const;
    const juce::Array<float>& getNeedleAngleTable() const noexcept { return needleAngleTable; }
    // Attached to this window while the loudness panel is closed, detached
    // while it is open (see drawThroughOpenGL).
    juce::OpenGLContext& getOpenGLContext() noexcept { return openGLContext; }
    LoudnessPanel& getLoudnessPanel() noexcept { return *loudnessPanel; }
    bool isPanelShown() const noexcept { return panelShown; }
    // The scale the window is drawn at now (the content's), and the one it
    // was opened or last resized at.
    float getContentScale() const noexcept { return content->getTransform().mat00; }
    double getWindowScale() const noexcept { return windowScale; }
    // As the corner handle and hosts do: a new size for the window, which
    // the constrainer keeps to the aspect and the limits, remembered in the
    // processor's state.
    void resizeByUser (int width, int height);
    // Draws one needle and its shadow in content coordinates: from its whole
    // 200 x 200 image, or (at full size) from only the strip it can reach.
    void drawNeedle (juce::Graphics&, int meter, float angle, bool onlyItsStrip) const;

private:
    int nominalHeight() const;
    void followParameters();
    void setAdvancedLayout (bool advanced);
    // Opens or closes the loudness panel: the processor's setting, its feed,
    // and the window's height. With aliveLock held and the processor alive.
    void showPanel (bool open);
    void drawThroughOpenGL (bool useOpenGL);
    void updatePanel (bool evenIfNothingNew = false);
    void updateNeedleAngles() noexcept;
    bool isFullSize() const;
    // Applies a window scale to the current view: the window's size, the
    // constrainer's aspect and limits.
    void applyWindowScale (double scale);
    // The user's scale, or the largest that fits the screen if smaller.
    double scaleThatFits (double wanted) const;
    void rememberWindowScale (bool tellHost);
    void keepAppWindowOnScreen();
    juce::Rectangle<int> needleArea (int meter, float angle) const;
    static int parameterIndexOf (const juce::Component&);
    // With aliveLock held and the processor alive.
    EditHistory::Point here();
    void moveTo (const EditHistory::Point& target);
    void takeStep (const EditHistory::Point& target);
    void refreshControls();
    void refreshPresetBar();
    void showPresetMenu();
    void askForName (const juce::String& title, const juce::String& initial, std::function<void (juce::String)> then);
    void tellFailure (const juce::String& what, const juce::String& why);
    void offerTargetCeiling (int target);

    LimiterLookAndFeel lookAndFeel;
    std::unique_ptr<ThreshSlider> thresholdSlider;
    std::unique_ptr<CeilSlider> ceilingSlider;
    std::unique_ptr<AttackSlider> attackSlider;
    std::unique_ptr<ReleaseSlider> releaseSlider;
    std::unique_ptr<LookaheadSlider> lookaheadSlider;
    std::unique_ptr<juce::TextButton> autoGainButton;
    std::unique_ptr<juce::TextButton> advancedButton;
    std::unique_ptr<juce::TextButton> stereoLinkButton;
    std::unique_ptr<juce::TextButton> truePeakButton;
    std::unique_ptr<juce::ComboBox> ditherMenu;
    std::unique_ptr<juce::Component> content;
    ScaledArtwork background;
    std::unique_ptr<juce::Label> rmsLeftLabel;
    std::unique_ptr<juce::Label> rmsRightLabel;
    std::unique_ptr<juce::Label> grLabel;
    std::unique_ptr<juce::Label> peakLabel;
    std::unique_ptr<juce::TextButton> loudnessButton;
    std::unique_ptr<LoudnessPanel> loudnessPanel;
    std::unique_ptr<juce::TextButton> presetButton, compareButton, copyButton, undoButton, redoButton;
    EditHistory history;
    std::optional<EditHistory::Point> dragStart;
    juce::String presetName;
    StoredSettings presetSettings;
    juce::String lastFailure;
    bool panelShown = false;
    // The window's size as a scale of its nominal size; what it was set to
    // by this window, so resizes that come from elsewhere can be told apart;
    // and the processor's setting as last seen, to follow a loaded state.
    double windowScale = 1.0;
    bool applyingOwnSize = false;
    double settingSeen = 1.0;
    double scaleToldToHost = 1.0;
    juce::ComponentBoundsConstrainer sizeConstrainer;
    std::unique_ptr<SizeGrip> sizeGrip;
    LimiterFilter* filter = nullptr;
    juce::OpenGLContext openGLContext;

    // Meter and timer state; index 0 is the gain-reduction meter, 1 the peak.
    int tickCounter = 0;
    bool processorAlive = false;
    float targetDb[2] {};
    float displayDb[2] {};
    float needleAngle[2] {};
    const std::shared_ptr<juce::CriticalSection> aliveLock = std::make_shared<juce::CriticalSection>();
    juce::Point<float> needlePivot[2];
    juce::Array<float> needleAngleTable;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LimiterEditorComponent)
};

// The window and its processor may go in either order. Run under
// ThreadSanitizer as well: the processor here dies on another thread while
// the window's timer is reading it.

#include "editor_test_support.h"

#include <thread>

using editortest::pumpMessages;

TEST (EditorLifetime, CreateEditorReturnsTheWindowAndLinksIt)
{
    LimiterFilter filter;
    std::unique_ptr<juce::AudioProcessorEditor> editor (filter.createEditor());
    auto* window = dynamic_cast<LimiterEditorComponent*> (editor.get());
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (filter.getOpenEditor(), window);
    EXPECT_TRUE (window->isProcessorAlive());

    // Closing the window first unlinks it, so the processor's destructor
    // later touches nothing of it.
    editor.reset();
    EXPECT_EQ (filter.getOpenEditor(), nullptr);
}

TEST (EditorLifetime, WindowSurvivesItsProcessorDyingOnAnotherThread)
{
    auto filter = std::make_unique<LimiterFilter>();
    std::unique_ptr<LimiterEditorComponent> window (dynamic_cast<LimiterEditorComponent*> (filter->createEditor()));
    ASSERT_NE (window, nullptr);

    // Keep the meters moving from an "audio thread" while the timer reads them.
    filter->prepareToPlay (44100.0, 256);
    std::atomic<bool> stopAudio { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int block = 0; ! stopAudio.load(); ++block)
        {
            for (int i = 0; i < 256; ++i)
                buffer.setSample (0, i, (block % 2) ? 0.9f : -0.9f), buffer.setSample (1, i, 0.5f);
            filter->processBlock (buffer, midi);
            juce::Thread::sleep (1);
        }
    });
    pumpMessages (200);
    stopAudio = true;
    audio.join();
    EXPECT_TRUE (window->isProcessorAlive());

    // The processor goes while the message loop keeps running the timer.
    std::thread host ([&] { juce::Thread::sleep (40); filter.reset(); });
    pumpMessages (150);
    host.join();

    EXPECT_FALSE (window->isProcessorAlive());
    const float frozen[2] = { window->getNeedleAngle (0), window->getNeedleAngle (1) };
    const auto text = editortest::control<juce::Label> (*window, "RMSLeft").getText();

    // Ticks, knob moves, clicks and resizes touch nothing of the dead
    // processor (AddressSanitizer would see it).
    pumpMessages (100);
    for (int i = 0; i < 12; ++i)
        window->timerCallback();
    editortest::control<juce::Slider> (*window, "Threshold").setValue (0.7, juce::sendNotificationSync);
    editortest::control<juce::Button> (*window, "AdvancedButton").setToggleState (true, juce::sendNotificationSync);
    window->setSize (345, 125);
    EXPECT_FLOAT_EQ (window->getContent().getTransform().mat00, 0.5f);

    EXPECT_EQ (window->getNeedleAngle (0), frozen[0]);
    EXPECT_EQ (window->getNeedleAngle (1), frozen[1]);
    EXPECT_EQ (editortest::control<juce::Label> (*window, "RMSLeft").getText(), text);
    EXPECT_TRUE (window->isTimerRunning());

    window.reset();   // closing afterwards does not touch the processor either
}

// A host may close the window on the message thread while it removes the
// instance on another: whichever goes first, the other must neither touch
// it nor take a lock that went with it (ThreadSanitizer and AddressSanitizer
// watch this one).
TEST (EditorLifetime, WindowAndProcessorGoingAtTheSameMomentOnDifferentThreads)
{
    for (int round = 0; round < 150; ++round)
    {
        auto filter = std::make_unique<LimiterFilter>();
        std::unique_ptr<juce::AudioProcessorEditor> window (filter->createEditor());
        ASSERT_NE (window, nullptr);

        std::atomic<bool> go { false };
        std::thread host ([&] {
            while (! go.load())
                std::this_thread::yield();
            // Spread the moment over the window's destructor.
            for (int spin = 0; spin < round % 13 * 50; ++spin)
                std::this_thread::yield();
            filter.reset();
        });
        go = true;
        window.reset();
        host.join();
    }
    pumpMessages (50);
}

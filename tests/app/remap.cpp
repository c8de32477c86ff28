// The player's bindings: the swap rule and its refusal, how progress.json
// keeps them (leniently read, written only when changed), and the Controls
// page that makes them.
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"

namespace nyrel {
namespace {

using namespace test;
using input::Mapping;
using input::PadInput;
using List = std::vector<std::size_t>;

// Drives assign(), difference(), remapped(), parse_progress(), serialize() and App.update() with
// small tables and scripted frames, comparing whole mappings so that a stray change to another
// control shows up too. Names and enums become list indexes through the helpers here, and expected
// mappings start from the carried defaults. A choice travels from a pressed input through assign()
// into the App's mapping; the difference from the platform's mapping is what the record stores,
// and remapped() lays it back over a platform. The page tests depend on frame order: a press that
// starts the wait, a release, then the press that is the choice.
std::size_t at(Control control) { return static_cast<std::size_t>(control); }

// A name that key_index() does not know fails the test but does not stop it: index 0 stands in, so
// later failures in the same test may only follow from the bad name.
std::size_t key(std::string_view name) {
    const std::optional<std::size_t> index = input::key_index(name);
    EXPECT_TRUE(index) << name;
    return index.value_or(0);
}

// The order of the names is kept, and it matters: lists are compared as vectors, so the same keys
// in another order count as a different binding.
List keys(std::initializer_list<std::string_view> names) {
    List list;
    for (std::string_view name : names) list.push_back(key(name));
    return list;
}

std::size_t pad(PadInput input) { return static_cast<std::size_t>(input); }

List pads(std::initializer_list<PadInput> inputs) {
    List list;
    for (PadInput input : inputs) list.push_back(pad(input));
    return list;
}

// The carried defaults with some lists changed.
Mapping defaults_with(void (*change)(Mapping&)) {
    // A null change gives the plain defaults, which lets a table row leave the column out.
    Mapping mapping = Mapping::defaults();
    if (change != nullptr) change(mapping);
    return mapping;
}

// --- The swap rule ----------------------------------------------------------------

TEST(RemapRule, ARowTakesThePressedInputAloneAndTheControlThatHadItTakesTheRowsOldOnes) {
    // The two change columns are plain function pointers, so their lambdas can capture nothing.
    // Both work on a mapping passed in: platform on the defaults, expected on a copy of the result
    // of platform.
    struct Case {
        const char* name;
        void (*platform)(Mapping&);  // changes to the carried defaults; null: none
        Device device;
        Control control;
        std::size_t input;
        Assigned outcome;
        std::optional<Control> other;
        void (*expected)(Mapping&);  // the mapping after it, from the platform's; null: unchanged
    };
    const std::vector<Case> cases{
        {"a free key", nullptr, Device::Keyboard, Control::left, key("KeyL"), Assigned::Changed, std::nullopt,
         [](Mapping& m) { m.keyboard[at(Control::left)] = keys({"KeyL"}); }},
        {"a key of another control: swapped", nullptr, Device::Keyboard, Control::left, key("KeyJ"),
         Assigned::Changed, Control::b,
         [](Mapping& m) {
             // The row starts with ArrowLeft and KeyA and ends with KeyJ alone; b loses KeyJ and
             // receives both old keys after its Backspace, so neither key goes unbound.
             m.keyboard[at(Control::left)] = keys({"KeyJ"});
             m.keyboard[at(Control::b)] = keys({"Backspace", "ArrowLeft", "KeyA"});
         }},
        {"the old keys take the place of the one taken", nullptr, Device::Keyboard, Control::right,
         key("ArrowLeft"), Assigned::Changed, Control::left,
         [](Mapping& m) {
             m.keyboard[at(Control::right)] = keys({"ArrowLeft"});
             // Position counts here. Left had ArrowLeft, KeyA; ArrowLeft is taken from the front,
             // and ArrowRight, KeyD go in at that spot, ahead of the KeyA that stays. Appending
             // them instead would give KeyA first and fail.
             m.keyboard[at(Control::left)] = keys({"ArrowRight", "KeyD", "KeyA"});
         }},
        {"one of its own keys: it keeps that one alone", nullptr, Device::Keyboard, Control::a, key("Enter"),
         Assigned::Changed, std::nullopt, [](Mapping& m) { m.keyboard[at(Control::a)] = keys({"Enter"}); }},
        {"its only key already", nullptr, Device::Keyboard, Control::start, key("KeyP"), Assigned::Unchanged,
         std::nullopt, nullptr},
        {"a key of a control the game does not read", nullptr, Device::Keyboard, Control::a, key("KeyR"),
         Assigned::Changed, Control::right_stick_up,
         [](Mapping& m) {
             m.keyboard[at(Control::a)] = keys({"KeyR"});
             // KeyR was the only key of this control, so it ends up with exactly the three keys
             // that a gave up.
             m.keyboard[at(Control::right_stick_up)] = keys({"Space", "Enter", "KeyK"});
         }},
        {"Escape is kept for the system", nullptr, Device::Keyboard, Control::left, key("Escape"),
         Assigned::Reserved, std::nullopt, nullptr},
        {"so is F5", nullptr, Device::Keyboard, Control::start, key("F5"), Assigned::Reserved, std::nullopt, nullptr},
        {"so is a modifier", nullptr, Device::Keyboard, Control::l1, key("ShiftLeft"), Assigned::Reserved,
         std::nullopt, nullptr},
        {"a pad button of another control: swapped", nullptr, Device::Pad, Control::a, pad(PadInput::north),
         Assigned::Changed, Control::x,
         [](Mapping& m) {
             m.gamepad[at(Control::a)] = pads({PadInput::north});
             m.gamepad[at(Control::x)] = pads({PadInput::east});
         }},
        {"a trigger for a shoulder", nullptr, Device::Pad, Control::l1, pad(PadInput::left_trigger),
         Assigned::Changed, Control::l2,
         [](Mapping& m) {
             m.gamepad[at(Control::l1)] = pads({PadInput::left_trigger});
             m.gamepad[at(Control::l2)] = pads({PadInput::left_shoulder});
         }},
        {"an unbound pad button: the old one is given up", nullptr, Device::Pad, Control::start,
         pad(PadInput::guide), Assigned::Changed, std::nullopt,
         [](Mapping& m) { m.gamepad[at(Control::start)] = pads({PadInput::guide}); }},
        {"over the swapped face buttons", [](Mapping& m) {
             // Here a starts on south and b on east, the reverse of the defaults, so the swap has
             // to work from the mapping it is given and not from the carried one.
             m.gamepad[at(Control::a)] = pads({PadInput::south});
             m.gamepad[at(Control::b)] = pads({PadInput::east});
         },
         Device::Pad, Control::a, pad(PadInput::east), Assigned::Changed, Control::b,
         [](Mapping& m) {
             m.gamepad[at(Control::a)] = pads({PadInput::east});
             m.gamepad[at(Control::b)] = pads({PadInput::south});
         }},
        // A platform that gives a control nothing on a device: that control
        // has nothing to give back.
        {"refused: the other control would have no key left", [](Mapping& m) { m.keyboard[at(Control::select)] = {}; },
         Device::Keyboard, Control::select, key("KeyP"), Assigned::Refused, Control::start, nullptr},
        {"refused on the pad too", [](Mapping& m) { m.gamepad[at(Control::a)] = {}; }, Device::Pad, Control::a,
         pad(PadInput::south), Assigned::Refused, Control::b, nullptr},
        {"not refused while the other control keeps a key",
         [](Mapping& m) {
             m.keyboard[at(Control::select)] = {};
             // Two keys make the difference from the refused case above: select has nothing to
             // give back, but start still has KeyM once KeyP is gone, so the choice goes through.
             m.keyboard[at(Control::start)] = keys({"KeyP", "KeyM"});
         },
         Device::Keyboard, Control::select, key("KeyP"), Assigned::Changed, Control::start,
         [](Mapping& m) {
             m.keyboard[at(Control::select)] = keys({"KeyP"});
             m.keyboard[at(Control::start)] = keys({"KeyM"});
         }},
        {"a control with no key before is no control stranded", [](Mapping& m) { m.keyboard[at(Control::select)] = {}; },
         Device::Keyboard, Control::select, key("KeyL"), Assigned::Changed, std::nullopt,
         [](Mapping& m) { m.keyboard[at(Control::select)] = keys({"KeyL"}); }},
    };
    for (const Case& c : cases) {
        const Mapping platform = defaults_with(c.platform);
        // assign() edits its argument in place, so it gets a copy; platform stays untouched as the
        // base for the expected mapping.
        Mapping mapping = platform;
        const Assignment done = assign(mapping, c.device, at(c.control), c.input);
        EXPECT_EQ(done.outcome, c.outcome) << c.name;
        // The table names the other control by its enum while assign() reports an index. An empty
        // optional has to stay empty, as index 0 would itself name a control.
        const std::optional<std::size_t> other = c.other ? std::optional<std::size_t>(at(*c.other)) : std::nullopt;
        EXPECT_EQ(done.other, other) << c.name;
        Mapping expected = platform;
        // With no expected change the result must equal the platform's mapping in full, so a
        // refused or reserved choice that had already moved one list would fail here.
        if (c.expected != nullptr) c.expected(expected);
        EXPECT_EQ(mapping, expected) << c.name;
    }
}

// Every row, every key and every pad input, on the defaults and on the swapped
// pad: nothing bound before is lost but what the row gave up itself, and
// every control reached before is reached after.
TEST(RemapRule, NoChoiceStrandsAControlOrLosesAnotherControlsInput) {
    // The second pass repeats everything with a and b exchanged on the pad, since the rule must
    // hold for a platform's own lists as well as for the defaults.
    for (const bool swapped : {false, true}) {
        Mapping platform = Mapping::defaults();
        if (swapped) {
            platform.gamepad[at(Control::a)] = pads({PadInput::south});
            platform.gamepad[at(Control::b)] = pads({PadInput::east});
        }
        for (const Control row : REMAP_ROWS) {
            for (const Device device : {Device::Keyboard, Device::Pad}) {
                // The number of inputs depends on the device, and so does the meaning of an index:
                // the same number is a key on one and a pad input on the other.
                const std::size_t inputs = device == Device::Keyboard ? input::KEY_COUNT : input::PAD_INPUT_COUNT;
                for (std::size_t input = 0; input < inputs; ++input) {
                    // A fresh copy for each choice keeps the choices independent; otherwise later
                    // ones would be judged against bindings that earlier ones had already moved.
                    Mapping mapping = platform;
                    const Assignment done = assign(mapping, device, at(row), input);
                    // Both devices' lists are copied into one common type, so the checks below
                    // serve either, and before.size() gives the number of controls to walk for
                    // that device.
                    const auto lists = [&](const Mapping& m) {
                        return device == Device::Keyboard
                                   ? std::vector<List>(m.keyboard.begin(), m.keyboard.end())
                                   : std::vector<List>(m.gamepad.begin(), m.gamepad.end());
                    };
                    const std::vector<List> before = lists(platform);
                    const std::vector<List> after = lists(mapping);
                    const std::string where = std::string(input::CONTROL_NAMES[at(row)]) + " <- " +
                                              std::to_string(input) + (swapped ? " swapped" : "");
                    // Unchanged, Reserved and Refused all promise the same thing, an untouched
                    // mapping, so the checks on moved inputs apply only to a change.
                    if (done.outcome != Assigned::Changed) {
                        EXPECT_EQ(mapping, platform) << where;
                        continue;
                    }
                    EXPECT_EQ(after[at(row)], List{input}) << where;
                    for (std::size_t control = 0; control < before.size(); ++control) {
                        // Reads as "if it had an input before, it has one after". A control that
                        // was empty from the start may stay empty without counting as stranded.
                        EXPECT_TRUE(before[control].empty() || !after[control].empty())
                            << where << ": " << input::CONTROL_NAMES[control] << " stranded";
                        // The row itself is left out because it may drop inputs for good: left
                        // bound to a free KeyL gives up ArrowLeft and KeyA, and no other control
                        // receives them.
                        if (control == at(row)) continue;
                        for (const std::size_t kept : before[control]) {
                            // The input may have moved, so all lists are searched and not just its
                            // old control's: after left takes KeyJ from b, KeyJ is found under
                            // left.
                            const bool bound = std::any_of(after.begin(), after.end(), [&](const List& list) {
                                return std::find(list.begin(), list.end(), kept) != list.end();
                            });
                            EXPECT_TRUE(bound) << where << ": " << kept << " of " << input::CONTROL_NAMES[control]
                                               << " lost";
                        }
                    }
                }
            }
        }
    }
}

TEST(RemapRule, TheBindingsHoldOnlyWhatDiffersAndLayOverThePlatform) {
    const Mapping platform = Mapping::defaults();
    Mapping mapping = platform;
    // Two equal mappings must give an empty difference; the stored record depends on it, since an
    // empty one is left out of the file.
    EXPECT_TRUE(difference(platform, mapping).empty());
    ASSERT_EQ(assign(mapping, Device::Keyboard, at(Control::left), key("KeyJ")).outcome, Assigned::Changed);
    ASSERT_EQ(assign(mapping, Device::Pad, at(Control::a), pad(PadInput::north)).outcome, Assigned::Changed);
    const Remap remap = difference(platform, mapping);
    for (std::size_t control = 0; control < input::CONTROL_COUNT; ++control) {
        // One choice alters two controls here: left takes KeyJ, and b receives left's old keys.
        // Both have to be stored, or laying the bindings back would leave KeyJ on both.
        const bool changed = control == at(Control::left) || control == at(Control::b);
        EXPECT_EQ(remap.keyboard[control].has_value(), changed) << input::CONTROL_NAMES[control];
    }
    // Pad lists cover only the first BUTTON_COUNT controls, while keyboard lists run to
    // CONTROL_COUNT.
    for (std::size_t control = 0; control < input::BUTTON_COUNT; ++control) {
        const bool changed = control == at(Control::a) || control == at(Control::x);
        EXPECT_EQ(remap.pad[control].has_value(), changed) << input::CONTROL_NAMES[control];
    }
    // The round trip: what difference() takes out, remapped() must put back exactly, order within
    // the lists included.
    EXPECT_EQ(remapped(platform, remap), mapping);

    // Over another platform the stored lists replace its own and nothing
    // else: its deadzones and the rest of its lists stay.
    Mapping other = platform;
    // KeyT on up and the changed deadzone belong to the second platform alone. Neither is in the
    // stored difference, so both must come through, while left and x take the stored lists.
    other.keyboard[at(Control::up)] = keys({"KeyT"});
    other.left_deadzone = 0.5f;
    const Mapping laid = remapped(other, remap);
    EXPECT_EQ(laid.keyboard[at(Control::up)], keys({"KeyT"}));
    EXPECT_EQ(laid.keyboard[at(Control::left)], keys({"KeyJ"}));
    EXPECT_EQ(laid.gamepad[at(Control::x)], pads({PadInput::east}));
    EXPECT_EQ(laid.left_deadzone, 0.5f);
}

// --- In progress.json ----------------------------------------------------------

TEST(RemapStored, ReadLenientlyControlByControl) {
    // The controls text is raw JSON pasted into a progress file, which lets a row hold values that
    // serialize() would not write, such as a number or null.
    struct Case {
        const char* name;
        const char* controls;  // the value of "controls"
        void (*expected)(Remap&);  // null: nothing stored
    };
    // The unit of leniency is one control's list: a single bad entry drops that list whole, so
    // KeyJ beside Nope is not kept, while a good list for right in the same section is.
    const std::vector<Case> cases{
        {"a keyboard list", R"({"keyboard":{"left":["KeyJ"]}})",
         [](Remap& r) { r.keyboard[at(Control::left)] = keys({"KeyJ"}); }},
        {"several keys, in their order", R"({"keyboard":{"a":["KeyM","Space"]}})",
         [](Remap& r) { r.keyboard[at(Control::a)] = keys({"KeyM", "Space"}); }},
        {"a stick direction's keys", R"({"keyboard":{"left_stick_up":["KeyT"]}})",
         [](Remap& r) { r.keyboard[at(Control::left_stick_up)] = keys({"KeyT"}); }},
        {"a pad list", R"({"gamepad":{"a":["north"],"x":["east"]}})",
         [](Remap& r) {
             r.pad[at(Control::a)] = pads({PadInput::north});
             r.pad[at(Control::x)] = pads({PadInput::east});
         }},
        {"an unknown key name: that control only keeps the platform's",
         R"({"keyboard":{"left":["KeyJ","Nope"],"right":["KeyL"]}})",
         [](Remap& r) { r.keyboard[at(Control::right)] = keys({"KeyL"}); }},
        {"a reserved key", R"({"keyboard":{"left":["Escape"],"right":["KeyL"]}})",
         [](Remap& r) { r.keyboard[at(Control::right)] = keys({"KeyL"}); }},
        {"a key twice", R"({"keyboard":{"left":["KeyJ","KeyJ"]}})", nullptr},
        {"an empty list", R"({"keyboard":{"left":[]}})", nullptr},
        {"a name that is not a string", R"({"keyboard":{"left":["KeyJ",5]}})", nullptr},
        {"a string for a list", R"({"keyboard":{"left":"KeyJ"}})", nullptr},
        {"an object for a list", R"({"keyboard":{"left":{"KeyJ":true}}})", nullptr},
        {"a key name on the pad", R"({"gamepad":{"a":["KeyJ"]}})", nullptr},
        {"a pad name on the keyboard", R"({"keyboard":{"a":["north"]}})", nullptr},
        {"a stick direction on the pad", R"({"gamepad":{"left_stick_up":["north"]}})", nullptr},
        {"an unknown control", R"({"keyboard":{"jump":["KeyJ"]},"gamepad":{"a":["west"]}})",
         [](Remap& r) { r.pad[at(Control::a)] = pads({PadInput::west}); }},
        {"names are case-sensitive", R"({"Keyboard":{"left":["KeyJ"]},"keyboard":{"Left":["KeyJ"]}})", nullptr},
        {"a section of the wrong type", R"({"keyboard":["KeyJ"],"gamepad":{"b":["north"]}})",
         [](Remap& r) { r.pad[at(Control::b)] = pads({PadInput::north}); }},
        {"not an object", R"(["keyboard"])", nullptr},
        {"a number", "7", nullptr},
        {"null", "null", nullptr},
        {"an empty object", "{}", nullptr},
    };
    for (const Case& c : cases) {
        Remap expected;
        if (c.expected != nullptr) c.expected(expected);
        // A score is placed ahead of the section so the test can tell a skipped section from a
        // file that was given up: 12 must be read in all cases.
        const std::string text = std::string(R"({"best_score":12,"controls":)") + c.controls + "}";
        const std::optional<Data> data = parse_progress(text);
        // An assertion and not an expectation, because the lines below dereference data.
        ASSERT_TRUE(data) << c.name << ": the file became unreadable";
        EXPECT_EQ(data->best(Mode::Marathon).score, 12u) << c.name;
        EXPECT_EQ(data->remap, expected) << c.name;
    }
}

TEST(RemapStored, WrittenOnlyWhenChangedAndReadBack) {
    Data data;
    EXPECT_EQ(serialize(data), DEFAULT_FILE) << "an untouched record is the file of today";

    Mapping mapping = Mapping::defaults();
    assign(mapping, Device::Keyboard, at(Control::left), key("KeyL"));
    assign(mapping, Device::Pad, at(Control::a), pad(PadInput::north));
    data.remap = difference(Mapping::defaults(), mapping);
    const std::string text = serialize(data);
    // The fragment reaches from the end of the settings to best_score, so it fixes the place of
    // the section and its key order as well as its content. Left took a free key and is alone in
    // its section; a took north from x, so both appear.
    EXPECT_NE(text.find(R"("motion":true},"controls":{"keyboard":{"left":["KeyL"]},)"
                        R"("gamepad":{"a":["north"],"x":["east"]}},"best_score":0)"),
              std::string::npos)
        << text;
    EXPECT_EQ(parse_progress(text), data);

    // Changed back by hand, the bindings leave the file as it was.
    assign(mapping, Device::Keyboard, at(Control::left), key("ArrowLeft"));
    // Each assignment leaves the row with one key: first ArrowLeft, then KeyA in its place. The
    // default pair cannot be reached this way, which is why the next line writes the list
    // directly.
    assign(mapping, Device::Keyboard, at(Control::left), key("KeyA"));
    mapping.keyboard[at(Control::left)] = keys({"ArrowLeft", "KeyA"});
    mapping.gamepad = Mapping::defaults().gamepad;
    // Both devices now match the defaults again, so the difference is empty and the controls
    // section disappears from the file.
    data.remap = difference(Mapping::defaults(), mapping);
    EXPECT_EQ(serialize(data), DEFAULT_FILE);
}

// --- The page -------------------------------------------------------------------

// One frame in which the given keyboard keys and pad inputs went down (and
// are held), with the controls they stand for under the App's bindings.
void raw_press(App& app, Recorder& audio, std::initializer_list<std::size_t> key_presses,
               std::initializer_list<PadInput> pad_presses = {}, float dt = 0.016f) {
    // Two views of the same frame are filled: the raw keys and pad inputs, which the page reads as
    // a choice, and the controls they stand for, which work the menu. KeyL stands for no control
    // by default, so only the raw view shows it.
    Controls controls;
    input::RawInput raw;
    for (std::size_t k : key_presses) {
        controls.keys_pressed.set(k);
        controls.keys_held.set(k);
        raw.held_keys.set(k);
    }
    input::PadState state;
    for (PadInput p : pad_presses) {
        controls.pads_pressed.set(pad(p));
        controls.pads_held.set(pad(p));
        // Only indexes below PAD_BUTTON_COUNT are entered as buttons. A higher one still counts as
        // pressed and held in the raw view, but adds nothing to the controls worked out below.
        if (pad(p) < input::PAD_BUTTON_COUNT) state.buttons[pad(p)] = true;
    }
    raw.pads.push_back(state);
    // Evaluated before the update, so the press is read under the bindings in force when it
    // happens, not those it is about to make.
    const input::ControlState held = input::evaluate(app.bindings.mapping, raw);
    for (std::size_t i = 0; i < input::BUTTON_COUNT; ++i) {
        if (held.held[i]) controls.held |= std::uint32_t{1} << i;
    }
    // Whatever is held counts as newly pressed, so a second call with the same key is a second
    // press and not a continued hold.
    controls.pressed = controls.held;
    app.update(controls, audio, dt);
}

// A frame with nothing held.
void release(App& app, Recorder& audio, float dt = 0.016f) { frame(app, audio, 0, 0, dt); }

// Enters the page as a player would, with a confirm on its row in Options. The recorder is local,
// so the cue of entering does not show up in the caller's list.
App on_page(const std::filesystem::path& directory) {
    App app;
    app.store.save_path = directory / "progress.json";
    app.scene = Scene::Options;
    app.menu.choice = CONTROLS_ROW;
    Recorder audio;
    frame(app, audio, 0, A, 0.016f);
    EXPECT_EQ(app.scene, Scene::Controls);
    return app;
}

TEST(ControlsPage, ARowTakesTheNextKeyAndTheFileHoldsOnlyTheChange) {
    TempDir dir;
    App app = on_page(dir.path);
    Recorder audio;
    const std::uint32_t revision = app.bindings.revision;

    // "Move left" is the first row; a makes it wait, and the key that asked
    // is no choice.
    ASSERT_EQ(REMAP_ROWS[0], Control::left);
    // Space is bound to a, so this one press is both a raw key and the confirm. Were it also taken
    // as the choice, left would be bound to Space; the unchanged mapping below rules that out.
    raw_press(app, audio, {key("Space")});
    EXPECT_GT(app.controls_page.listening, 0.0f);
    EXPECT_THAT(audio.cues, ElementsAre(Cue::MenuConfirm));
    EXPECT_EQ(app.bindings.mapping, app.bindings.platform);
    release(app, audio);

    audio.cues.clear();
    raw_press(app, audio, {key("KeyL")});
    EXPECT_EQ(app.bindings.mapping.keyboard[at(Control::left)], keys({"KeyL"}));
    EXPECT_EQ(app.controls_page.listening, 0.0f);
    EXPECT_EQ(app.bindings.revision, revision + 1) << "the reader is handed the change";
    EXPECT_THAT(audio.cues, ElementsAre(Cue::MenuConfirm));
    // No save is called for here: the update that made the binding must already have written the
    // file.
    const nlohmann::json stored = nlohmann::json::parse(read_file(*app.store.save_path));
    EXPECT_EQ(stored["controls"], nlohmann::json::parse(R"({"keyboard":{"left":["KeyL"]}})"));

    // Until everything is released nothing acts, not even the key just bound.
    audio.cues.clear();
    // This frame holds nothing and its DOWN is still swallowed; it takes the release frame after
    // it before the same press moves the choice from 0 to 1.
    frame(app, audio, 0, DOWN, 0.016f);
    EXPECT_EQ(app.menu.choice, 0u);
    release(app, audio);
    frame(app, audio, 0, DOWN, 0.016f);
    EXPECT_EQ(app.menu.choice, 1u);
    EXPECT_THAT(audio.cues, ElementsAre(Cue::MenuMove));
}

TEST(ControlsPage, ASwapIsSaidAndAPadButtonBindsThePad) {
    TempDir dir;
    App app = on_page(dir.path);
    Recorder audio;
    // Four presses move from row 0 to row 4. The assertion after them ties that count to the order
    // of REMAP_ROWS, so a reordered table fails there and not further down.
    frame(app, audio, 0, DOWN, 0.016f);
    frame(app, audio, 0, DOWN, 0.016f);
    frame(app, audio, 0, DOWN, 0.016f);
    frame(app, audio, 0, DOWN, 0.016f);  // "Rotate clockwise"
    ASSERT_EQ(REMAP_ROWS[app.menu.choice], Control::a);
    frame(app, audio, 0, A, 0.016f);
    release(app, audio);
    raw_press(app, audio, {}, {PadInput::north});
    EXPECT_EQ(app.bindings.mapping.gamepad[at(Control::a)], pads({PadInput::north}));
    EXPECT_EQ(app.bindings.mapping.gamepad[at(Control::x)], pads({PadInput::east}));
    // The device comes from the input that was pressed, not from the row: a pad button alters the
    // pad's lists only.
    EXPECT_EQ(app.bindings.mapping.keyboard, app.bindings.platform.keyboard) << "the keyboard keeps its keys";
    EXPECT_EQ(app.controls_page.notice, ControlsNotice::Swapped);
    EXPECT_EQ(app.controls_page.device, Device::Pad);
    EXPECT_EQ(app.controls_page.other, at(Control::x));
    // The stored record must follow the live mapping at once, or the next save would write the old
    // bindings.
    EXPECT_EQ(app.data.remap, difference(app.bindings.platform, app.bindings.mapping));
}

TEST(ControlsPage, EscapeAndTheEndOfTheWaitKeepTheBindingsAndReservedKeysAreRefused) {
    TempDir dir;
    App app = on_page(dir.path);
    Recorder audio;
    const Mapping before = app.bindings.mapping;

    frame(app, audio, 0, A, 0.016f);
    release(app, audio);
    raw_press(app, audio, {key("Escape")});
    EXPECT_EQ(app.controls_page.listening, 0.0f);
    // The rule itself reports Escape as Reserved, but on the page it ends the wait first, so no
    // notice is left.
    EXPECT_EQ(app.controls_page.notice, ControlsNotice::None);

    release(app, audio);
    release(app, audio);  // settled
    frame(app, audio, 0, A, 0.016f);
    // Steps of 0.05 s stop between 0.1 s and 0.05 s short of LISTEN_TIME, so the wait must still
    // run. The four steps after that add 0.2 s and carry it past the end whichever step the loop
    // stopped on.
    for (float waited = 0.0f; waited < LISTEN_TIME - 0.1f; waited += 0.05f) release(app, audio, 0.05f);
    EXPECT_GT(app.controls_page.listening, 0.0f) << "the wait ended early";
    for (int i = 0; i < 4; ++i) release(app, audio, 0.05f);
    EXPECT_EQ(app.controls_page.listening, 0.0f) << "the wait did not end";

    // The wait ran out with nothing held, so this press may start a new one without another
    // release.
    frame(app, audio, 0, A, 0.016f);
    release(app, audio);
    raw_press(app, audio, {key("F1")});
    EXPECT_EQ(app.controls_page.notice, ControlsNotice::Reserved);

    EXPECT_EQ(app.bindings.mapping, before);
    EXPECT_TRUE(app.data.remap.empty());
    EXPECT_FALSE(std::filesystem::exists(*app.store.save_path)) << "nothing changed, nothing written";
}

TEST(ControlsPage, ARefusedChoiceIsSaidAndChangesNothing) {
    TempDir dir;
    App app;
    app.store.save_path = dir.path / "progress.json";
    // The platform's mapping file gives Retry no key.
    Mapping platform = Mapping::defaults();
    platform.keyboard[at(Control::select)] = {};
    // Goes through the App's own entry for a platform mapping, so that both the platform's lists
    // and the live ones lack a key for select.
    app.use_platform_mapping(platform);
    app.scene = Scene::Controls;
    // The page is opened directly with the row found by its control, so the test does not depend
    // on where select stands in REMAP_ROWS. A missing control would give the index just past the
    // last row.
    app.menu.choice = static_cast<std::size_t>(std::find(REMAP_ROWS.begin(), REMAP_ROWS.end(), Control::select) -
                                               REMAP_ROWS.begin());
    Recorder audio;
    frame(app, audio, 0, A, 0.016f);
    release(app, audio);
    raw_press(app, audio, {key("KeyP")});  // Pause's only key
    EXPECT_EQ(app.controls_page.notice, ControlsNotice::Refused);
    EXPECT_EQ(app.controls_page.other, at(Control::start));
    // Select has no key to hand back, so taking KeyP would leave start with none; select must stay
    // empty and start must keep KeyP.
    EXPECT_EQ(app.bindings.mapping, platform);
    EXPECT_FALSE(std::filesystem::exists(*app.store.save_path));
}

TEST(ControlsPage, ResetPutsThePlatformsBindingsBackAndBackReturnsToItsRow) {
    TempDir dir;
    App app = on_page(dir.path);
    Recorder audio;
    frame(app, audio, 0, A, 0.016f);
    release(app, audio);
    raw_press(app, audio, {key("KeyL")});
    release(app, audio);
    release(app, audio);
    // Without a stored change the reset below would have nothing to undo and its checks would
    // prove little.
    ASSERT_FALSE(app.data.remap.empty());

    frame(app, audio, 0, UP, 0.016f);  // wraps to the reset row
    ASSERT_EQ(app.menu.choice, REMAP_RESET_ROW);
    // Read after the binding, which raised the revision itself, so the step of one below belongs
    // to the reset alone.
    const std::uint32_t revision = app.bindings.revision;
    frame(app, audio, 0, A, 0.016f);
    EXPECT_EQ(app.bindings.mapping, app.bindings.platform);
    EXPECT_EQ(app.bindings.revision, revision + 1);
    EXPECT_TRUE(app.data.remap.empty());
    EXPECT_EQ(app.controls_page.notice, ControlsNotice::Reset);
    // The file is written again without the section; an empty controls object left behind would
    // fail this count.
    EXPECT_EQ(nlohmann::json::parse(read_file(*app.store.save_path)).count("controls"), 0u);

    frame(app, audio, 0, B, 0.016f);
    EXPECT_EQ(app.scene, Scene::Options);
    EXPECT_EQ(app.menu.choice, CONTROLS_ROW);
}

TEST(ControlsPage, StoredBindingsLieOverThePlatformsMappingFromTheStart) {
    App app;
    // Set before the platform's mapping arrives, as when the record is loaded first;
    // use_platform_mapping() then has to lay these over the new lists.
    app.data.remap.keyboard[at(Control::up)] = keys({"KeyT"});
    Mapping platform = Mapping::defaults();
    platform.swapped_ab = true;
    platform.gamepad[at(Control::a)] = pads({PadInput::south});
    platform.gamepad[at(Control::b)] = pads({PadInput::east});
    const std::uint32_t revision = app.bindings.revision;
    app.use_platform_mapping(platform);
    // The platform's mapping is kept as it was given, without KeyT on up. Reset and the stored
    // difference are both measured against it, so mixing the player's lists in would lose them
    // from the file.
    EXPECT_EQ(app.bindings.platform, platform);
    EXPECT_EQ(app.bindings.mapping.keyboard[at(Control::up)], keys({"KeyT"}));
    EXPECT_EQ(app.bindings.mapping.gamepad, platform.gamepad) << "the platform's swap stays";
    EXPECT_TRUE(app.bindings.mapping.swapped_ab);
    // Only a different revision is asked for, not a step of one as with a single binding or a
    // reset.
    EXPECT_NE(app.bindings.revision, revision);
}

}  // namespace
}  // namespace nyrel

// Ferrow's build run: one press of "&Build" creates a bot, logs it in, enters
// the world, places one object and destroys the bot again, reporting each
// step in the status box. The run knows nothing of windows: the front end
// (the dialog, the command line, a test) supplies the user interface.
#ifndef FERROW_CORE_BUILD_RUN_H
#define FERROW_CORE_BUILD_RUN_H

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrow {

// What the user typed, as the front end's fields hold it between runs.
struct BuildInputs {
  std::int32_t citizen_number = 0;
  std::string privilege_password;
  std::string world;  // at most 8 characters are accepted by the library
  std::string coordinates = "0n 0e 0a";
  std::string object_name;
  std::string description;
};

// The user-interface operations the run needs.
class BuildInterface {
 public:
  virtual ~BuildInterface() = default;

  // Reads the six inputs into `inputs`, which holds their values from the
  // last reading. A field that is refused shows its own message there and
  // stops the reading at that field; the result is then false.
  virtual bool ReadFields(BuildInputs& inputs) = 0;
  // Appends one line to the status box.
  virtual void AppendStatus(std::string_view text) = 0;
  // The "&Build" button.
  virtual void SetBuildEnabled(bool on) = 0;
  // The six input fields, always in the order citizen, password, world,
  // coordinates, object name, description.
  virtual void SetFieldsEnabled(bool on) = 0;
  // A modal message with the error icon.
  virtual void ShowErrorBox(std::string_view text, std::string_view caption) = 0;
};

// Where the bot's universe is. The defaults (null host, port 0) mean the
// universe host this library was built for, on port 5670.
struct UniverseAddress {
  const char* host = nullptr;
  int port = 0;
};

// One build run. The library must have been initialised (vq_init); between
// runs no instance of the bot exists. `inputs` keeps what ReadFields left in
// it, so the next run starts from the same values.
void OnBuild(BuildInterface& ui, BuildInputs& inputs, const UniverseAddress& universe = {});

}  // namespace ferrow

#endif  // FERROW_CORE_BUILD_RUN_H

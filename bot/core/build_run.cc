#include "core/build_run.h"

#include <string>

#include "core/coordinates.h"
#include "core/reason_text.h"
#include "vq.h"

namespace ferrow {
namespace {

constexpr const char* kLoginName = "Ferrow";
constexpr const char* kApplication = "GUI Ferrow";

// "Unable to ... (reason: %s)." with the code's text in place of %s.
std::string WithReason(std::string_view before, int code) {
  std::string line(before);
  line += ReasonText(code);
  line += ").";
  return line;
}

// Every path that disabled the controls gives them back, the fields before
// the button, so the button never accepts a press while the fields are off.
void Finish(BuildInterface& ui) {
  ui.SetFieldsEnabled(true);
  ui.SetBuildEnabled(true);
}

}  // namespace

void OnBuild(BuildInterface& ui, BuildInputs& inputs, const UniverseAddress& universe) {
  ui.AppendStatus("Attempting to start bot.");
  // A refused field has shown its message already; building with the values
  // of an earlier reading would place the object somewhere the user did not
  // ask for, so the run stops here, before anything was disabled.
  if (!ui.ReadFields(inputs)) return;
  if (inputs.world.empty()) {
    ui.ShowErrorBox("You must input a world.", "Ferrow");
    return;
  }
  ui.SetBuildEnabled(false);
  ui.SetFieldsEnabled(false);

  int rc = vq_create(universe.host, universe.port, nullptr);
  if (rc != RC_SUCCESS) {
    ui.AppendStatus(WithReason("Unable to create bot instance (reason: ", rc));
    Finish(ui);
    return;
  }
  // Results of the setters are not looked at: a text the library refuses
  // leaves that attribute empty in the fresh instance, and the server says
  // what it thinks of that.
  vq_int_set(VQ_LOGIN_CITIZEN, inputs.citizen_number);
  vq_string_set(VQ_LOGIN_PRIVILEGE_PASSWORD, inputs.privilege_password.c_str());
  vq_string_set(VQ_LOGIN_APPLICATION, kApplication);
  vq_string_set(VQ_LOGIN_NAME, kLoginName);

  rc = vq_login();
  if (rc != RC_SUCCESS) {
    if (rc == RC_ACTING_PASSWORD_INVALID) {
      ui.AppendStatus("You have entered an invalid password.");
      ui.AppendStatus("Make sure you use your privilege password and not your normal password.");
    } else {
      ui.AppendStatus(WithReason("Unable to login (reason: ", rc));
    }
    vq_destroy();
    Finish(ui);
    return;
  }
  ui.AppendStatus("Ferrow has logged into the universe.");

  rc = vq_enter(inputs.world.c_str(), 0);
  if (rc != RC_SUCCESS) {
    if (rc == RC_NOT_WELCOME) {
      ui.AppendStatus("Sorry, your bot doesn't have entrance here.");
    } else {
      ui.AppendStatus(WithReason("Unable to enter world (reason: ", rc));
    }
    vq_destroy();
    ui.AppendStatus("Ferrow has logged out of the universe.");
    Finish(ui);
    return;
  }
  ui.AppendStatus("Ferrow has sucessfully entered the world.");

  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  std::int32_t rotation = 0;
  ParseCoordinates(inputs.coordinates, x, y, z, rotation);
  vq_int_set(VQ_OBJECT_X, x);
  vq_int_set(VQ_OBJECT_Y, y);
  vq_int_set(VQ_OBJECT_Z, z);
  vq_int_set(VQ_OBJECT_ROTATION, rotation);
  vq_string_set(VQ_OBJECT_NAME, inputs.object_name.c_str());
  vq_string_set(VQ_OBJECT_DESCRIPTION, inputs.description.c_str());

  rc = vq_object_add();
  if (rc != RC_SUCCESS) {
    ui.AppendStatus(WithReason("Unable to add object (reason: ", rc));
    vq_destroy();
    ui.AppendStatus("Ferrow has logged out of the universe.");
  } else {
    ui.AppendStatus("Object successfully added.");
    vq_destroy();
    ui.AppendStatus("This bot has logged out of the universe.");
  }
  Finish(ui);
}

}  // namespace ferrow

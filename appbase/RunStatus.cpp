/*
 * Builds compact JSON records of a run's state, hands each to Report as the text of one event, and
 * formats two plain lines for people to read. Both Write functions make a local RunStatusRecord,
 * fill it through the typed setters and call Emit. The destructor goes through Emit too, so
 * leaving a scope early still sends what was set, and one flag keeps both paths from sending
 * twice.
 */
#include "appbase/RunStatus.h"

#include <json/json.h>

#include <cstdio>

#include "appbase/IterationState.h"
#include "appbase/Report.h"

// Starts as an empty object rather than JSON null. Keeping the value here spares users of
// RunStatus.h the json header.
struct RunStatusRecord::Impl {
  Json::Value value{Json::objectValue};
};

RunStatusRecord::RunStatusRecord(const std::string& kind) : mImpl(std::make_unique<Impl>()) {
  mImpl->value["Type"] = kind;
}

// Defined in this file because unique_ptr can delete Impl only where the type is complete.
RunStatusRecord::~RunStatusRecord() {
  try {
    Emit();
  } catch (...) {
    // A boundary: a destructor must not throw. Emit fails only when the report
    // itself cannot be made (no memory for the record's text), so there is no
    // report left to take the reason; the record is lost.
  }
}

void RunStatusRecord::SetText(const std::string& key, const std::string& text) { mImpl->value[key] = text; }
void RunStatusRecord::SetReal(const std::string& key, double value) { mImpl->value[key] = value; }
void RunStatusRecord::SetInteger(const std::string& key, long long value) {
  // Where Json::Int64 is a long, a plain long long would match several Json::Value constructors
  // equally well and not compile.
  mImpl->value[key] = static_cast<Json::Int64>(value);
}
void RunStatusRecord::SetBool(const std::string& key, bool value) { mImpl->value[key] = value; }

std::string RunStatusRecord::Text() const {
  // The compact writer: no blanks, keys in byte order, a line feed at the end.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, mImpl->value) + "\n";
}

void RunStatusRecord::Emit() {
  if (mEmitted) return;
  // Set before the text is made, so that after a throw from Text or Report the destructor's call
  // returns at once instead of trying again.
  mEmitted = true;
  Report("zyr", Text(), "", "");
}

std::string LightestOutcomeLine(const LightestOutcome& l) {
  char target[64];
  // Formatted first because both results quote it: a target of 1.5 shows as [1.500000].
  std::snprintf(target, sizeof target, "%f", l.targetSafetyFactor);
  if (!l.found) return std::string("No stored outcome meets the target safety factor [") + target + "]";
  char values[128];
  std::snprintf(values, sizeof values, "mass [%f], safety factor [%f]", l.mass, l.safetyFactor);
  return std::string("Lightest stored outcome meeting the target safety factor [") + target + "]: outcome [" +
         std::to_string(l.number) + "], id [" + l.id + "], " + values;
}

void WriteLastStatus(double runtime, int iterations, int outcomes, const char* status,
                     const std::string& message, const LightestOutcome* lightest) {
  RunStatusRecord record("last");
  // Building a std::string from a null pointer is undefined, so a null status becomes empty text.
  record.SetText("Status", status ? status : "");
  record.SetInteger("NumberOfOutcomes", outcomes);
  record.SetInteger("NumberOfIterations", iterations);
  record.SetReal("Runtime", runtime);
  if (!message.empty()) record.SetText("Message", message);
  if (lightest) {
    record.SetReal("TargetSafetyFactor", lightest->targetSafetyFactor);
    // With found false the record carries the target and -1 but no id, mass or safety factor, so a
    // reader must check the number first.
    record.SetInteger("LightestOutcomeNumber", lightest->found ? lightest->number : -1);
    if (lightest->found) {
      record.SetText("LightestOutcomeId", lightest->id);
      record.SetReal("LightestOutcomeMass", lightest->mass);
      record.SetReal("LightestOutcomeSafetyFactor", lightest->safetyFactor);
    }
  }
  record.Emit();
}

void WriteIntermediateStatus(bool produced, double runtime, const IterationState& state) {
  RunStatusRecord record("intermediate");
  record.SetBool("OutcomeProduced", produced);
  record.SetInteger("NumberOfVesaThreads", state.solverThreads);
  record.SetReal("GpuMemUsage", state.gpuMemUsage);
  record.SetInteger("IterationIndex", state.iteration);
  record.SetInteger("NumberOfVoxels", state.voxels);
  record.SetReal("Runtime", runtime);
  // The iteration's figures, as its progress line shows them.
  record.SetReal("Volume", state.volume);
  record.SetReal("Mass", state.mass);
  record.SetReal("SafetyFactor", state.minimumFactorOfSafety);
  record.SetReal("MaximumDisplacement", state.maximumDisplacement);
  record.Emit();
}

std::string ProgressLine(const IterationState& state, double runtime) {
  char text[256];
  // %g turns 1234567 into 1.23457e+06, which keeps each such number to 13 characters at most and
  // the line well inside the buffer for ordinary run times.
  std::snprintf(text, sizeof text,
                "Progress: iteration [%d], volume [%g] m3, mass [%g] kg, safety factor [%g], deflection [%g] m, "
                "elapsed [%.1f] s",
                static_cast<int>(state.iteration), state.volume, state.mass, state.minimumFactorOfSafety,
                state.maximumDisplacement, runtime);
  return text;
}

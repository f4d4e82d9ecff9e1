# The scenario modules tests/e2e/t_<name>.py; each scenario becomes its own ctest entry.
set(SHELL_E2E_SCENARIO_MODULES
  foundation
  bridge
  behaviours
  frame
  package
  webdriver
  sender
  document
  recovery
  soak
  profile
)

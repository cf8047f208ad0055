// The first-run guide. Its first step is the account step, where the sign-in form shows.
"use strict";

function wizardOnAccountStep() {
  return !(state && state.signed_in);
}

function renderWizard(s) {}

function reopenWizard() {}

// The view guide of the engine tests: reads the player parameter definitions.
kind <- "player";
function range(i) { return playerGetParameterRange(i); }
function systemValue(i) { return systemGetParameterValue(i); }

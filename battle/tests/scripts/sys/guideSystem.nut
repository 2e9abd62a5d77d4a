// The whole-screen guide of the engine tests.
kind <- "system";

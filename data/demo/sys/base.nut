// Start-up: the per-application folder below the user's data folders.
setAppDir("talverin-demo");

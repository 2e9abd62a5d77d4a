// Names of the demo and the device types the controller page offers.
confSetWindowClassName("DEMO");
confSetGameId(1);
confSetGameTitleSimple("Demo");
confSetGameTitle("Talverin demo");
confSetLogHeader("Talverin demo report");
confSetInputType(0, "Standard");
confAddInputButton(0, "Up", 0, 0);
confAddInputButton(0, "Down", 0, 0);
confAddInputButton(0, "Left", 0, 0);
confAddInputButton(0, "Right", 0, 0);
confAddInputButton(0, "Shot", 0, 0);
confSetInputPadCount(2);
print("config: game version " + globalGetGameVersion());

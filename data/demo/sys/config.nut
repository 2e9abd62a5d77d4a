// Names of the demo and the device types the controller page offers.
confSetWindowClassName("DEMO");
confSetGameId(1);
confSetGameTitleSimple("Demo");
confSetGameTitle("Talverin demo");
confSetLogHeader("Talverin demo report");
confSetInputType(0, "Standard");
// Flags 2: a direction button. The last value is the button's default key (a DirectInput scan code):
// the arrow keys and Z, so that the keyboard plays before anyone has opened the settings.
confAddInputButton(0, "Up", 2, 0xC8);
confAddInputButton(0, "Down", 2, 0xD0);
confAddInputButton(0, "Left", 2, 0xCB);
confAddInputButton(0, "Right", 2, 0xCD);
confAddInputButton(0, "Shot", 0, 0x2C);
confSetInputPadCount(2);
print("config: game version " + globalGetGameVersion());

# Sources of this command group (appended to the command library and its tests).

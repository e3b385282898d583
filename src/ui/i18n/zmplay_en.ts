<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>MainWindow</name>
    <message>
        <source>The card was removed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder %1 refused a write.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The card could not be read, or the folder %1 refused a write.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The card could not be read or written.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The password of the card %1 is wrong.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The disk %1 is too small to be a camera card.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not an AVI recording.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not a recording of the camera, or it cannot be read.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder %1 cannot be found.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder %1 holds no recordings of the camera.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The first recording cannot be opened.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The recording cannot be opened.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The card could not be opened for this task. Nothing was changed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This command works on a camera card. Open the card to use it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None of the checked groups holds a damaged recording.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The checked groups are damaged and cannot be saved. Repair them first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is nothing to do for the checked groups.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1
%2 is incomplete.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CH2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CH1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dual CH</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>KML</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Opening...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Working</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The snapshot %1 cannot be taken now: the previous one is still waiting for its picture.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saved %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The snapshot %1 was not saved: %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The card %1 is in use by %2. Open it again when that has finished.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The card is in use by %1. Nothing was changed.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ToolboxDialog</name>
    <message>
        <source>The card capacity can&apos;t be less than 2G !!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Format this disk?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove all the data and restore the PC card format?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to upload the firmware to the SD card?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The new password and the confirm password are different !!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This is not a valid file !!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Format finished and this program will close.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove format finished and this program will close.

Please remove the SD card, and then re-plug in.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove format failed and this program will close.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Firmware upload finished !!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Memory alloc failed !!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password setting finished !!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please enter the old password!!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The old password is not correct !!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device setting finished !!</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UiText</name>
    <message>
        <source>&amp;About zmplay</source>
        <comment>101</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ID</source>
        <comment>102</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>StartTime</source>
        <comment>103</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>EndTime</source>
        <comment>104</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open</source>
        <comment>106</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause</source>
        <comment>107</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Play</source>
        <comment>108</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <comment>109</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Snapshot</source>
        <comment>110</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save</source>
        <comment>111</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fast Forward</source>
        <comment>112</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slow Motion</source>
        <comment>113</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Setting</source>
        <comment>114</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timezone Setting</source>
        <comment>115</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Map options</source>
        <comment>117</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>China Map</source>
        <comment>118</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SD card speed test</source>
        <comment>122</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Test</source>
        <comment>123</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fram Rate :</source>
        <comment>124</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Video</source>
        <comment>125</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PATH</source>
        <comment>126</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Audio</source>
        <comment>127</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ok</source>
        <comment>128</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply</source>
        <comment>129</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Axis</source>
        <comment>131</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read speed :</source>
        <comment>132</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write speed :</source>
        <comment>133</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The current time zone is</source>
        <comment>134</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About zmplay....</source>
        <comment>135</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All output</source>
        <comment>140</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Output KML</source>
        <comment>141</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Windows is not yet updating,We will redirect you to an updating web page</source>
        <comment>142</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto Play Setting</source>
        <comment>144</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Off</source>
        <comment>145</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning</source>
        <comment>147</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Estimate Size</source>
        <comment>169</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Length</source>
        <comment>170</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resolution</source>
        <comment>171</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Repair</source>
        <comment>172</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Repair all</source>
        <comment>173</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> -Locked</source>
        <comment>174</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> -Damaged</source>
        <comment>175</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disk not formatted !!</source>
        <comment>301</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disk data error or no video data!!</source>
        <comment>302</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please select the file!!</source>
        <comment>303</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Setting failed. Please make sure your SD Card is UNLocked !!</source>
        <comment>310</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please make sure your disk is %c:\ .</source>
        <comment>314</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wrong password !!&quot;</source>
        <comment>321</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please select the default directory for backing up photos or video clips !!</source>
        <comment>326</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You haven&apos;t selected the default directory.
The backup task cannot be performed.</source>
        <comment>327</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please make sure your SD Card is UNLocked !!</source>
        <comment>328</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>GPS error: Network is not connected!!</source>
        <comment>329</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Initialization failed.

Possibly display resolution too low.</source>
        <comment>333</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please select the BIN (.bin) file.</source>
        <comment>334</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select the backup folder</source>
        <comment>335</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Repair complete!!</source>
        <comment>336</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Longtude : </source>
        <comment>337</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Latitude : </source>
        <comment>338</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Speed : </source>
        <comment>339</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <comment>349</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete all</source>
        <comment>350</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sure to delete it ?</source>
        <comment>351</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sure to unlock it ?</source>
        <comment>352</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Make sure the disk capacity is adequate !!</source>
        <comment>353</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The protection of this group want to delete it ?</source>
        <comment>354</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File not found</source>
        <comment>355</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sure to overwrite?</source>
        <comment>356</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No Privilege, Request Administrator Privilege!!!</source>
        <comment>357</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open</source>
        <comment>401</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DISK</source>
        <comment>402</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password:</source>
        <comment>403</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>BackUp</source>
        <comment>421</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SaveFile</source>
        <comment>422</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SaveAll</source>
        <comment>423</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Channel Selection</source>
        <comment>424</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Channel 1</source>
        <comment>425</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Channel 2</source>
        <comment>426</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Channel 1+2</source>
        <comment>427</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ToolBox</source>
        <comment>431</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Format Card and Firmware Upload</source>
        <comment>432</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Format Card</source>
        <comment>433</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>FW Upload</source>
        <comment>434</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove Card Format</source>
        <comment>435</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select The Backup Folder</source>
        <comment>436</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select</source>
        <comment>437</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device Setting</source>
        <comment>438</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TV out :</source>
        <comment>439</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Date/Time</source>
        <comment>440</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Setting to card</source>
        <comment>441</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password Setting</source>
        <comment>442</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Old Password:</source>
        <comment>443</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Password:</source>
        <comment>444</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm New Password:</source>
        <comment>445</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Google Map Window</source>
        <comment>446</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ShowWindow</source>
        <comment>447</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default Visible</source>
        <comment>448</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show GPS infomation</source>
        <comment>449</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Repair Video</source>
        <comment>450</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Repair</source>
        <comment>451</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About</source>
        <comment>452</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ID</source>
        <comment>453</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>UnLock</source>
        <comment>32791</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>G-Sensor</source>
        <comment>32792</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Google Map</source>
        <comment>32793</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>small size display</source>
        <comment>32794</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>large size display</source>
        <comment>32796</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>UnLock All</source>
        <comment>32797</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>FILE</source>
        <comment>32798</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zm::MapWindow</name>
    <message>
        <source>Tiles: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Map tiles are unavailable; the recorded track is shown without them.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The map library is missing (install libjs-leaflet).</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zm::ToolboxDialog</name>
    <message>
        <source>Device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upload to 120M</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upload to 125M</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The settings file %1 cannot be written: the choice is not kept.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The card %1 is in use by %2. Nothing was changed.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>

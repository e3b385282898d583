<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- A test language: two texts that read alike in English get different
     translations, so the string number is shown to be the lookup key. -->
<TS version="2.1" language="fr">
<context>
    <name>UiText</name>
    <message>
        <source>Open</source>
        <comment>106</comment>
        <translation>Ouvrir (bouton)</translation>
    </message>
    <message>
        <source>Open</source>
        <comment>401</comment>
        <translation>Ouvrir (dialogue)</translation>
    </message>
    <message>
        <source>Warning</source>
        <comment>147</comment>
        <translation>Avertissement</translation>
    </message>
</context>
</TS>

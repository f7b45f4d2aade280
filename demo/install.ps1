# Demo install script for the Tarnwick installer: takes the parameters the
# installer passes, prints coloured progress, and installs nothing.
# demo/bin/powershell prints the same lines on machines without PowerShell:
# change both together.
param(
    [string]$token,
    [string]$backendHost,
    [switch]$no_bitdefender,
    [switch]$no_chrome_extension
)

$esc = [char]27

# One output line, then a short pause so the installer's log visibly streams.
function Say([string]$line) {
    Write-Output $line
    Start-Sleep -Milliseconds 200
}
function Step([string]$text) { Say "$esc[1;36m==>$esc[0m $text" }
function Ok([string]$text) { Say "$esc[32m[ok]$esc[0m $text" }
function Skip([string]$text) { Say "$esc[90m[skip]$esc[0m $text" }

Step "Tarnwick Agent demo installation"
Say "    Backend: $esc[1m$backendHost$esc[0m"
# The token is a secret: say whether one came, never what it is.
if ($token.Length -gt 0) { Ok "Access token received" } else { Say "$esc[33m[warn]$esc[0m No access token given" }
Step "Installing the Tarnwick Agent"
Ok "Tarnwick Agent installed"
if ($no_bitdefender) { Skip "EDR not selected" } else { Step "Installing EDR"; Ok "EDR installed" }
if ($no_chrome_extension) { Skip "Chrome Extension not selected" } else { Step "Installing the Chrome Extension"; Ok "Chrome Extension installed" }
Say "$esc[1;32mAll done.$esc[0m This demo changed nothing on this machine."
exit 0

# Demo install script for the Tarnwick installer: takes the parameters the
# installer passes, prints coloured progress, and installs nothing.
param(
    [string]$token,
    [string]$backendHost,
    [switch]$no_bitdefender,
    [switch]$no_chrome_extension
)

$esc = [char]27
function Step([string]$text) { Write-Output "$esc[1;34m==>$esc[0m $text" }
function Done([string]$text) { Write-Output "$esc[32m[ok]$esc[0m $text" }

Step "Tarnwick Agent demo installation"
Write-Output "Backend: $backendHost"
if ($token.Length -gt 0) { Done "Access token received" } else { Write-Output "$esc[33m[warn]$esc[0m No access token given" }
Step "Installing the Tarnwick Agent"
Done "Tarnwick Agent installed"
if ($no_bitdefender) { Write-Output "$esc[90m[skip]$esc[0m EDR not selected" } else { Step "Installing EDR"; Done "EDR installed" }
if ($no_chrome_extension) { Write-Output "$esc[90m[skip]$esc[0m Chrome Extension not selected" } else { Step "Installing the Chrome Extension"; Done "Chrome Extension installed" }
Done "All done"
exit 0

{{define "title"}}{{T "Confirm the change"}}{{end}}
{{define "content"}}
<h1>{{T "Confirm the change"}}</h1>
<form class="card" method="post" action="{{.SubmitUrl}}">
  <p>{{.Question}}</p>
  {{range .Fields}}<input type="hidden" name="{{.Name}}" value="{{.Value}}">
  {{end}}
  <div class="buttons">
    {{if .Ok}}<button type="submit">{{T "Confirm"}}</button>
    <a class="button secondary" href="{{.Back}}">{{T "Cancel"}}</a>{{else}}<a class="button" href="{{.Back}}">{{T "Back to the list"}}</a>{{end}}
  </div>
</form>
{{end}}
